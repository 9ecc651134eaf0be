// The usage and licence texts and the unknown-command line.
#include "usage.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base.h"
#include "command_table.h"

namespace {

bool asks_for_help(const char* text) {
    return strcmp(text, "--help") == 0 || strcmp(text, "-h") == 0;
}

// PREFIX for a binary at PREFIX/BINDIR/kelrun (BINDIR as the build was
// configured, relative to its prefix), into prefix; false for any other.
bool installed_prefix(char* prefix, size_t size) {
    static const char bindir[] = KELRUN_BINDIR;
    if (bindir[0] == '/' || bindir[0] == '\0') return false;
    const ssize_t length = readlink("/proc/self/exe", prefix, size - 1);
    if (length <= 0) return false;
    prefix[length] = '\0';
    char* slash = strrchr(prefix, '/');
    if (slash == nullptr) return false;
    *slash = '\0';
    const size_t dir = static_cast<size_t>(slash - prefix), tail = sizeof bindir - 1;
    if (dir <= tail || prefix[dir - tail - 1] != '/' || strcmp(prefix + dir - tail, bindir) != 0)
        return false;
    prefix[dir - tail - 1] = '\0';
    return true;
}

// The licence as an install leaves it: beside this binary, under whatever
// prefix it was installed with, else where the build was configured to put
// it.  Only a file that is there is named: a binary copied on its own (the
// static one in an image) has none, and a path that is not there would
// send its reader nowhere.
const char* installed_licence(char* path, size_t size) {
    static const char beside[] = KELRUN_LICENSE_IN_PREFIX;
    char prefix[PATH_MAX];
    if (beside[0] != '/' && installed_prefix(prefix, sizeof prefix)) {
        const int length = snprintf(path, size, "%s/%s", prefix, beside);
        if (length > 0 && static_cast<size_t>(length) < size && access(path, F_OK) == 0)
            return path;
    }
    return access(KELRUN_LICENSE_FILE, F_OK) == 0 ? KELRUN_LICENSE_FILE : nullptr;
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
    char path[PATH_MAX + 64];
    if (const char* licence = installed_licence(path, sizeof path))
        say_stdout(
            "Copyright (c) 2026 the kelrun authors; BSD-3-Clause licence, installed as %s.\n",
            licence);
    else
        printf(
            "Copyright (c) 2026 the kelrun authors; BSD-3-Clause licence, the file License of its sources (no copy is installed with this binary).\n");
    finish(0);
}
