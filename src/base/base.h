// The floor every handler stands on: the message forms, the escaper, the
// number parser and the sysconf guard.  It includes
// nothing of the tool above it.
#ifndef KELRUN_BASE_BASE_H
#define KELRUN_BASE_BASE_H

#include <stddef.h>
#include <stdint.h>

#include "run_state.h"

// Writes size bytes of text to standard error in one write as far as the
// system allows, or drops them when standard error cannot take them: the
// error number, the signal mask and pending signals stay as they were.
void write_dropping(const char* text, size_t size);

// The longest note below.
inline constexpr size_t note_room = 8191;

// A line the trace leaves for the command under way, saying why it was
// refused: fail, fail_perror, fail_hinted and fail_stdout write it on
// standard error before their message, once, with " (" strerror(errno) ")"
// put in at byte error_at when the failure has an error number (none when
// error_at is past size).  text is size bytes without a newline and stays
// the caller's; null: no note.
void set_failure_note(const char* text, size_t size, size_t error_at);

// Perror form on standard error ("what: strerror(errno)\n").
void warn_perror(const char* what);
[[noreturn]] void fail_perror(const char* what);

// Makes NAME=VALUE the only entry of NAME in the environment, after all
// the others: setenv replaces only the first of several, and a started
// program may read any of them.  False, with errno set, when memory runs
// out; the environment is then as it was.
bool set_only_entry(const char* name, const char* value);

// Fixes standard output's buffering before anything is written: line by
// line for a terminal, in full otherwise.
void buffer_output();
// Writes out what standard output still holds; a report that cannot be
// written ends the run with status 1 instead of passing for success.
void flush_output();
[[noreturn]] void finish(int status);
// main's own end, after its flush (if any): returns status for main to
// return with glibc, whose exit then runs from the C library itself;
// ends the run where musl's exit would only close the streams again.
int leave_main(int status);

// How text from outside is escaped for the terminal: control code points
// (U+0000 to U+001F, U+007F, U+0080 to U+009F), the invisible and
// direction-changing format characters (U+200B to U+200F, U+2028 to U+202E,
// U+2066 to U+2069, U+FEFF), the backslash and bytes that are not part of
// valid UTF-8 as \xNN, each byte apart; every other printable character
// stays.  Since a backslash is always escaped, replacing each \xNN by its
// byte gives back the original.  A name in the report also has its
// separators "(", ")" and "," escaped, so that it cannot pose as more than
// one entry.
enum class EscapeKind { text, name };

// The length of the escaped form of text's size bytes.
size_t escaped_size(const char* text, size_t size, EscapeKind kind);
// Writes as much of the escaped form of text's size bytes into out (room
// bytes, no terminator) as fits without splitting a character or an escape;
// returns the bytes written and sets *used to the bytes of text consumed.
// Escaping the rest from there continues the same form.
size_t escape_some(const char* text, size_t size, char* out, size_t room, EscapeKind kind,
                   size_t* used);

// The message helpers below write what their format gives with every
// character from outside escaped as EscapeKind::text, except a final
// newline: the fixed texts hold no such characters, so a message whose
// arguments hold none prints exactly as formatted.

// Error form: a format and its arguments on standard error, then exit 1.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A message that goes to standard output, then exit 1.
[[noreturn]] void fail_stdout(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A message on standard output; the run goes on.
void say_stdout(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How a refused argument was probably meant, said on the line after the
// refusal: a command or capability name close to the one given, a value
// given as an argument of its own (subject: the command, "--caps="), or a
// program named where a command was expected (subject: the program).
enum class HintKind { none, guess, join_value, use_shell };
struct Hint {
    HintKind kind = HintKind::none;
    char subject[128] = "";
};
void print_hint(const Hint& hint);

// The error form followed by the hint's line, then exit 1.
[[noreturn]] void fail_hinted(const Hint& hint, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// text as one line into shown (of size bytes), escaped as EscapeKind::text,
// cut short with "..." when the whole of it does not fit.
void show_in_one_line(const char* text, char* shown, size_t size);

// Numbers for the numeric commands; exit 1 with "WHAT: want ..." on bad text.
unsigned parse_nonneg(const char* text, const char* what);
// The same rule without the exit: false when the text is not a number.
bool read_nonneg(const char* text, unsigned* value);
// strtoul in base 0 of text's leading number (as far as its characters fit
// the base), saturated to 32 bits.
uint32_t read_saturated(const char* text);
// How "--groups=" reads an item: one that begins with a digit is a number,
// *id as read_saturated gives it; any other is a group name (false).
bool group_item_id(const char* item, gid_t* id);

// sysconf(name), exit 1 when the system reports no positive value.
long require_sysconf(int name);
// Asks now for the kernel's limit on supplementary groups, which both C
// libraries read from /proc, and keeps the answer for the rest of the run:
// for a run about to change its root.
void learn_groups_limit();

// The text of a small kernel file (/proc, /sys), terminated, at most size - 1
// bytes of it: its length, or -1 when it cannot be opened or read.
long read_small_file(const char* path, char* text, size_t size);

#endif
