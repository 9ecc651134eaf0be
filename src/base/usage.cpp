// Usage and licence texts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base.h"

namespace {

// The command lines of the usage text belong to the command table, which
// sits above this floor: the driver hands over the writer of its rows.
UsageLines usage_lines = nullptr;

}  // namespace

void set_usage_lines(UsageLines write) { usage_lines = write; }

namespace {

bool asks_for_help(const char* text) {
    return strcmp(text, "--help") == 0 || strcmp(text, "-h") == 0;
}

// The escaped form of one byte: control characters as \xNN, so that no
// argument can split a message line or send the terminal a sequence.
size_t escaped_width(unsigned char byte) { return byte < 0x20 || byte == 0x7f ? 4 : 1; }

// text as one line into shown (of size bytes): escaped, and cut short with
// "..." when the whole of it does not fit.
void show_in_one_line(const char* text, char* shown, size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t whole = 0;
    for (const unsigned char* at = bytes; *at; ++at) whole += escaped_width(*at);
    const size_t room = whole < size ? whole : size - sizeof "...";
    size_t used = 0;
    for (const unsigned char* at = bytes; *at && used + escaped_width(*at) <= room; ++at) {
        if (escaped_width(*at) == 1) {
            shown[used++] = static_cast<char>(*at);
            continue;
        }
        static const char hex[] = "0123456789abcdef";
        shown[used++] = '\\';
        shown[used++] = 'x';
        shown[used++] = hex[*at >> 4];
        shown[used++] = hex[*at & 0xf];
    }
    if (whole >= size) {
        memcpy(shown + used, "...", 3);
        used += 3;
    }
    shown[used] = '\0';
}

}  // namespace

void reject_unknown_command(const Arg& arg, const Hint& hint) {
    // The program's own name, not argument 0, begins the line.
    char shown[1024];
    show_in_one_line(arg.text, shown, sizeof shown);
    fprintf(stderr, "kelrun: unknown command [%s]\n", shown);
    print_hint(hint);
    print_usage(arg);
}

void print_usage(const Arg& arg) {
    printf("usage: %s [args ...]\n", arg.argv[0]);
    if (usage_lines) usage_lines(arg.argv[0]);
    finish(asks_for_help(arg.argv[1]) ? 0 : 1);
}

void print_license(const Arg& arg) {
    printf("%s see License file for details.\n", arg.argv[0]);
    printf("Copyright (c) 2026 the kelrun authors; BSD-3-Clause licence, installed as %s.\n",
           KELRUN_LICENSE_FILE);
    finish(0);
}
