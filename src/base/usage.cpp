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

}  // namespace

void show_in_one_line(const char* text, char* shown, size_t size) {
    const size_t length = strlen(text);
    const size_t whole = escaped_size(text, length, escape_kind::text);
    const bool cut = whole >= size;
    size_t used = 0;
    size_t written = escape_some(text, length, shown, cut ? size - sizeof "..." : whole,
                                 escape_kind::text, &used);
    if (cut) {
        memcpy(shown + written, "...", 3);
        written += 3;
    }
    shown[written] = '\0';
}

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
