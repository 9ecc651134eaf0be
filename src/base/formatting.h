// The tool's own printf formatter.  The static binary's vfprintf hands
// every printf, fprintf, snprintf and vsnprintf to it, so that musl's
// vfprintf, with its floating-point formatting and the soft-float helpers
// that it pulls in on 128-bit long-double targets, is not linked into a
// tool that prints no floating-point number.
//
// It formats as the C standard says, for the conversions the tool uses and
// their relatives: the flags - 0 + space #, a width and a precision (a
// number or *), the lengths hh h l ll z j t, and the conversions d i u o x
// X c s p and %%.  A null %s is "(null)" (or nothing under a precision
// below 6) and %p is "0x" and hex digits, or "(nil)" when null, as glibc
// prints them.  Any other conversion (f e g a n, a wide %lc or %ls, a
// positional argument, a length L) is refused whole: nothing of the call
// is written and it fails with EINVAL, never a misprint.
#ifndef KELRUN_BASE_FORMATTING_H
#define KELRUN_BASE_FORMATTING_H

#include <stdarg.h>
#include <stddef.h>

// Where the formatter puts its text: the free room [at, end), and what
// hands on the text put in the room so far and gives new room, or returns
// false with errno set when the text cannot be taken.  hand_on is called
// when the room is full, and once at the end for what is left.
struct FormatOutput {
    char* at;
    char* end;
    bool (*hand_on)(FormatOutput& output);
    void* context;
};

// Formats FORMAT with ARGS into OUTPUT.  Returns the number of bytes the
// text holds, or -1: EINVAL when FORMAT holds a conversion outside the set
// above (checked before anything is written), EOVERFLOW when the text, a
// width or a precision is longer than an int counts, or the hand-on's own
// error.
int format_text(FormatOutput& output, const char* format, va_list args);

// vsnprintf's contract: at most SIZE - 1 bytes of the text and a
// terminating null in BUFFER (nothing when SIZE is 0), returning the
// length of the whole text, or -1 with BUFFER an empty string.
int format_into(char* buffer, size_t size, const char* format, va_list args);

#endif
