// The three message forms.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base.h"

void warn_perror(const char* what) { perror(what); }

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

namespace {

// Writes size bytes of text to stream escaped, a final newline as it is.
// The pieces go out in one write each, a message of ordinary length in one.
void write_escaped(FILE* stream, const char* text, size_t size) {
    const bool newline = size > 0 && text[size - 1] == '\n';
    if (newline) --size;
    char out[4096];
    size_t done = 0;
    do {
        size_t used = 0;
        size_t length =
            escape_some(text + done, size - done, out, sizeof out - 1, escape_kind::text, &used);
        done += used;
        if (done == size && newline) out[length++] = '\n';
        fwrite(out, 1, length, stream);
    } while (done < size);
}

// The message formatted whole, however long its arguments: a 100 KB set
// text is repeated in full.  Out of memory, it is cut to what fits in
// small rather than lost.  Returns small or a copy the caller releases;
// null when the format cannot be written.
__attribute__((format(printf, 1, 0))) char* format_message(const char* format, va_list args,
                                                           char (&small)[1024], size_t* size) {
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return nullptr;
    }
    char* text = small;
    *size = static_cast<size_t>(length);
    if (*size >= sizeof small) {
        text = static_cast<char*>(malloc(*size + 1));
        if (text) {
            vsnprintf(text, *size + 1, format, again);
        } else {
            text = small;
            *size = sizeof small - 1;
        }
    }
    va_end(again);
    return text;
}

__attribute__((format(printf, 2, 0))) void write_message(FILE* stream, const char* format,
                                                         va_list args) {
    char small[1024];
    size_t size = 0;
    char* text = format_message(format, args, small, &size);
    if (!text) return;
    write_escaped(stream, text, size);
    if (text != small) free(text);
}

// A failure's message kept for write_held_failure.  Its text stays
// allocated: the run is ending.
struct HeldFailure {
    bool holding;
    bool pending;
    int error;
    FILE* stream;
    bool escaped;  // false for the perror form, which perror writes as it is
    char small[1024];
    char* text;
    size_t size;
    Hint hint;
};
HeldFailure held;

__attribute__((format(printf, 3, 0))) void hold_message(FILE* stream, const Hint* hint,
                                                        const char* format, va_list args) {
    held.pending = true;
    held.stream = stream;
    held.escaped = true;
    held.size = 0;
    held.text = format_message(format, args, held.small, &held.size);
    held.hint = hint ? *hint : Hint{};
}

// Writes the failure's message now, or keeps it when failures are held.
__attribute__((format(printf, 3, 0))) void fail_message(FILE* stream, const Hint* hint,
                                                        const char* format, va_list args) {
    held.error = errno;
    if (held.holding) return hold_message(stream, hint, format, args);
    write_message(stream, format, args);
    if (hint) print_hint(*hint);
}

void write_formatted(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void write_formatted(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_message(stream, format, args);
    va_end(args);
}

}  // namespace

void hold_failure_messages() { held.holding = true; }

bool failure_held(int* error) {
    *error = held.error;
    return held.pending;
}

void write_held_failure() {
    if (!held.pending) return;
    held.pending = false;
    if (held.text && held.escaped) write_escaped(held.stream, held.text, held.size);
    if (held.text && !held.escaped) fputs(held.text, held.stream);
    print_hint(held.hint);
    // A message on standard output is the only account of the failure.
    if (held.stream == stdout) fflush(stdout);
}

void fail_perror(const char* what) {
    held.error = errno;
    if (!held.holding) {
        perror(what);
        exit(1);
    }
    held.pending = true;
    held.stream = stderr;
    held.escaped = false;
    held.hint = Hint{};
    held.text = held.small;
    snprintf(held.small, sizeof held.small, "%s: %s\n", what, strerror(held.error));
    exit(1);
}

void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fail_message(stderr, nullptr, format, args);
    va_end(args);
    exit(1);
}

void print_hint(const Hint& hint) {
    switch (hint.kind) {
        case HintKind::none:
            return;
        case HintKind::guess:
            write_formatted(stderr, "kelrun: did you mean %s?\n", hint.subject);
            return;
        case HintKind::join_value:
            write_formatted(stderr,
                            "kelrun: write %sVALUE as one argument, quoted if VALUE holds blanks\n",
                            hint.subject);
            return;
        case HintKind::use_shell:
            write_formatted(
                stderr,
                "kelrun: end the commands with -- and give the program to the shell: -- -c '%s'\n",
                hint.subject);
            return;
    }
}

void fail_hinted(const Hint& hint, const char* format, ...) {
    va_list args;
    va_start(args, format);
    fail_message(stderr, &hint, format, args);
    va_end(args);
    exit(1);
}

void fail_stdout(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fail_message(stdout, nullptr, format, args);
    va_end(args);
    // The message is the only account of the failure: it must not vanish.
    finish(1);
}

void say_stdout(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_message(stdout, format, args);
    va_end(args);
}
