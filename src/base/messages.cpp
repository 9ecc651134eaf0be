// The three message forms.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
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

// With glibc, asking first what is pending would cost the dynamic build one
// more symbol binding at every start; its ferror_unlocked is inline when
// optimized, and binds none (the tool has one thread).
void flush_output() {
#ifdef __GLIBC__
    const bool pending = true;
#else
    const bool pending = __fpending(stdout) != 0;
#endif
    if ((pending && fflush(stdout) != 0) || ferror_unlocked(stdout))
        fail_perror("write error on standard output");
}

// musl's exit would only flush and close the streams once more: no handler
// of ours is registered, standard output is written out here, standard
// error holds nothing, and no stream reads input whose position would need
// giving back.  glibc's exit stays: the sanitizers' leak check runs there.
void finish(int status) {
    flush_output();
#ifdef __GLIBC__
    exit(status);
#else
    _exit(status);
#endif
}

// Returned from main, glibc's exit costs the dynamic build no binding.
int leave_main(int status) {
#ifdef __GLIBC__
    return status;
#else
    _exit(status);
#endif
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
            escape_some(text + done, size - done, out, sizeof out - 1, EscapeKind::text, &used);
        done += used;
        if (done == size && newline) out[length++] = '\n';
        fwrite(out, 1, length, stream);
    } while (done < size);
}

// The message formatted whole, however long its arguments: a 100 KB set
// text is repeated in full.  Out of memory, it is cut to what fits on the
// stack rather than lost.
__attribute__((format(printf, 2, 0))) void write_message(FILE* stream, const char* format,
                                                         va_list args) {
    va_list again;
    va_copy(again, args);
    char small[1024];
    const int length = vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    char* text = small;
    size_t size = static_cast<size_t>(length);
    if (size >= sizeof small) {
        text = static_cast<char*>(malloc(size + 1));
        if (text) {
            vsnprintf(text, size + 1, format, again);
        } else {
            text = small;
            size = sizeof small - 1;
        }
    }
    va_end(again);
    write_escaped(stream, text, size);
    if (text != small) free(text);
}

void write_formatted(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void write_formatted(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_message(stream, format, args);
    va_end(args);
}

}  // namespace

void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_message(stderr, format, args);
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
        case HintKind::told:
            write_formatted(stderr, "kelrun: %s\n", hint.subject);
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
    write_message(stderr, format, args);
    va_end(args);
    print_hint(hint);
    exit(1);
}

void fail_stdout(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_message(stdout, format, args);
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

namespace {

// The refusal with the error number the refused call left, read before the
// message is written.
void record_refusal(RunState& state, int error) { state.refusal = {true, error}; }

}  // namespace

void refuse(RunState& state, const char* format, ...) {
    record_refusal(state, errno);
    va_list args;
    va_start(args, format);
    write_message(stderr, format, args);
    va_end(args);
}

void refuse_perror(RunState& state, const char* what) {
    record_refusal(state, errno);
    perror(what);
}

void refuse_stdout(RunState& state, const char* format, ...) {
    record_refusal(state, errno);
    va_list args;
    va_start(args, format);
    write_message(stdout, format, args);
    va_end(args);
}

void refuse_stdout_hinted(RunState& state, const Hint& hint, const char* format, ...) {
    record_refusal(state, errno);
    state.read.hinted = hint.kind != HintKind::none;
    va_list args;
    va_start(args, format);
    write_message(stdout, format, args);
    va_end(args);
    // The message comes first where both streams meet.
    flush_output();
    print_hint(hint);
}

void refuse_hinted(RunState& state, const Hint& hint, const char* format, ...) {
    record_refusal(state, errno);
    state.read.hinted = hint.kind != HintKind::none;
    va_list args;
    va_start(args, format);
    write_message(stderr, format, args);
    va_end(args);
    print_hint(hint);
}
