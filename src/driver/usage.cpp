// The usage and licence texts and the unknown-command line.
#include "usage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base.h"
#include "command_table.h"

namespace {

bool asks_for_help(const char* text) {
    return strcmp(text, "--help") == 0 || strcmp(text, "-h") == 0;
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

namespace {

// Argument 0 as the usage and licence texts show it: whoever starts the
// program chooses it, so it is escaped as every echoed text is, and shown
// whole.  Only without memory for a long one is it cut short.  Both texts
// end the run, so the copy is never released (and stays reachable).
const char* shown_argv0(const char* argv0) {
    static char small[1024];
    static char* whole = nullptr;
    const size_t length = strlen(argv0);
    const size_t size = escaped_size(argv0, length, EscapeKind::text);
    if (size >= sizeof small) whole = static_cast<char*>(malloc(size + 1));
    char* shown = size < sizeof small ? small : whole;
    if (shown == nullptr) {
        show_in_one_line(argv0, small, sizeof small);
        return small;
    }
    size_t used = 0;
    shown[escape_some(argv0, length, shown, size, EscapeKind::text, &used)] = '\0';
    return shown;
}

}  // namespace

void print_usage(const Arg& arg) {
    const char* argv0 = shown_argv0(arg.argv[0]);
    printf("usage: %s [args ...]\n", argv0);
    write_usage_lines(argv0);
    finish(asks_for_help(arg.argv[1]) ? 0 : 1);
}

void print_license(const Arg& arg) {
    printf("%s see License file for details.\n", shown_argv0(arg.argv[0]));
    printf("Copyright (c) 2026 the kelrun authors; BSD-3-Clause licence, installed as %s.\n",
           KELRUN_LICENSE_FILE);
    finish(0);
}
