// The three message forms.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "base.h"

void warn_perror(const char* what) { perror(what); }

void fail_perror(const char* what) {
    perror(what);
    exit(1);
}

// glibc chooses the buffering at the first output; musl starts out
// line-buffered and chooses at its first write.  A report whose first line
// fails there keeps only the error flag, and its error number is long
// overwritten when flush_output looks.  Chosen up front, every write error
// reaches flush_output with its own number.  glibc needs no help, and its
// dynamic build would pay for two more symbol bindings at every start.
void buffer_output() {
#ifndef __GLIBC__
    setvbuf(stdout, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
#endif
}

void flush_output() {
    if (fflush(stdout) != 0 || ferror(stdout)) fail_perror("write error on standard output");
}

void finish(int status) {
    flush_output();
    exit(status);
}

void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    exit(1);
}

void print_hint(const Hint& hint) {
    switch (hint.kind) {
        case HintKind::none:
            return;
        case HintKind::guess:
            fprintf(stderr, "kelrun: did you mean %s?\n", hint.subject);
            return;
        case HintKind::join_value:
            fprintf(stderr, "kelrun: write %sVALUE as one argument, quoted if VALUE holds blanks\n",
                    hint.subject);
            return;
        case HintKind::use_shell:
            fprintf(
                stderr,
                "kelrun: end the commands with -- and give the program to the shell: -- -c '%s'\n",
                hint.subject);
            return;
    }
}

void fail_hinted(const Hint& hint, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    print_hint(hint);
    exit(1);
}

void fail_stdout(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    // The message is the only account of the failure: it must not vanish.
    finish(1);
}
