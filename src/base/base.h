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
// given as an argument of its own (subject: the command, "--caps="), a
// program named where a command was expected (subject: the program), or
// what is wrong with a value, told whole (subject: the line after
// "kelrun: ", as given: it is escaped when written).
enum class HintKind { none, guess, join_value, use_shell, told };
struct Hint {
    HintKind kind = HintKind::none;
    char subject[512] = "";
};
void print_hint(const Hint& hint);

// The error form followed by the hint's line, then exit 1.
[[noreturn]] void fail_hinted(const Hint& hint, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The longest word nearest_words compares.
inline constexpr size_t nearest_longest = 40;
// The index-th of a list of words.
using NearestWord = const char* (*)(size_t index, const void* words);
// The words of the list (count of them, word(i, words) each) nearest to
// text's length bytes by edit distance (a letter added, left out, changed,
// or two neighbours swapped), within two edits and a third of the word's
// length, all of them at the least distance joined in list order ("a", "a
// or b", "a, b or c") as a guess; no hint when none is that near, when more
// than eight tie, or when text is longer than nearest_longest.  The first
// shared bytes, the same in text and in every word ("cap_"), count for
// neither the distance nor the word's length.
Hint nearest_words(const char* text, size_t length, size_t count, NearestWord word,
                   const void* words, size_t shared = 0);

// text as one line into shown (of size bytes), escaped as EscapeKind::text,
// cut short with "..." when the whole of it does not fit; returns the length
// written, the terminator not counted.
size_t show_in_one_line(const char* text, char* shown, size_t size);

// Numbers for the numeric commands; exit 1 with "WHAT: want ..." on bad text.
unsigned parse_nonneg(const char* text, const char* what);
// The same rule without the exit: false when the text is not a number.
bool read_nonneg(const char* text, unsigned* value);
// A mask as "--decode=" reads it: strtoull in base 16, which must use the
// whole text and at least one digit of it; false for any other text.
bool read_hex_mask(const char* text, unsigned long long* mask);
// strtoul in base 0 of text's leading number (as far as its characters fit
// the base), saturated to 32 bits.
uint32_t read_saturated(const char* text);
// How "--groups=" reads an item: one that begins with a digit is a number,
// *id as read_saturated gives it; any other is a group name (false).
bool group_item_id(const char* item, gid_t* id);

// The refusal forms: the message as the failure form of the same name
// writes it, then the refusal recorded in state with the error number the
// refused call left (0: no system call refused it).  The handler returns
// at once; the driver says why and ends the run.
void refuse(RunState& state, const char* format, ...) __attribute__((format(printf, 2, 3)));
void refuse_perror(RunState& state, const char* what);
void refuse_stdout(RunState& state, const char* format, ...) __attribute__((format(printf, 2, 3)));
void refuse_hinted(RunState& state, const Hint& hint, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A message on standard output, then the hint's line on standard error.
void refuse_stdout_hinted(RunState& state, const Hint& hint, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// read_nonneg of a numeric command's value, recorded in state.read; a text
// that is no number is refused with "WHAT: want ...".
bool read_number(RunState& state, const char* text, const char* what, unsigned* value);

// sysconf(name), exit 1 when the system reports no positive value.
long require_sysconf(int name);
// Asks now for the kernel's limit on supplementary groups, which both C
// libraries read from /proc, and keeps the answer for the rest of the run:
// for a run about to change its root.
void learn_groups_limit();

// What statx(2) says of path (following links); false when it fails, with
// errno set.  Asked through syscall, which the tool links already: a new
// symbol version of the C library would cost every start.
struct statx;
bool file_status(const char* path, struct statx* status);

// The text of a small kernel file (/proc, /sys), terminated, at most size - 1
// bytes of it: its length, or -1 when it cannot be opened or read.
long read_small_file(const char* path, char* text, size_t size);

#endif
