// "--json": the commands it covers write one JSON object per line (JSON
// Lines) to standard output, each begun with the schema's version.  The
// text forms are untouched by it; nothing here runs unless it was given.
#ifndef KELRUN_BASE_JSON_H
#define KELRUN_BASE_JSON_H

#include <stddef.h>
#include <stdint.h>

// The version every object carries as "v"; the manual's JSON section gives
// the schema it names.  A member added is no new version; a member renamed,
// removed or given another type is.
inline constexpr unsigned json_version = 1;

// A JSON string's contents (RFC 8259) for size bytes of text, from any
// source: the quotation mark and the backslash escaped with a backslash,
// the control characters U+0000 to U+001F, U+007F and U+0080 to U+009F and
// the format characters the terminal escaper escapes as \u00XX or \uXXXX
// (the same code point, so a parser reads the original character back), and
// each byte that is no part of valid UTF-8 as \ufffd, the replacement
// character, with *replaced set.  Writes as much as fits into out (room
// bytes, no terminator) without splitting a character or an escape, returns
// the bytes written and sets *used to the bytes of text consumed.
size_t json_escape_some(const char* text, size_t size, char* out, size_t room, size_t* used,
                        bool* replaced);

// One object under construction, written to standard output as it goes:
// the builder only knows where a comma is due.
struct JsonLine {
    int depth = 0;
    bool more[8] = {};  // at each depth: a member or an item is written already
};

// {"v":VERSION,"type":"TYPE" ... and the closing "}\n".
void json_begin(JsonLine& line, const char* type);
void json_end(JsonLine& line);
// A member's name (one of the tool's own, plain ASCII) and the comma before
// it when one is due; its value follows.
void json_key(JsonLine& line, const char* key);
// The comma before an array's next item when one is due.
void json_item(JsonLine& line);
// '{' or '[' as a value, and its closing '}' or ']'.
void json_open(JsonLine& line, char bracket);
void json_close(JsonLine& line, char bracket);

// Where every writer below puts its bytes: standard output, or while a
// buffer is given (a trace line, written in one piece to standard error),
// the buffer.  A write that does not fit there whole is dropped with every
// one after it, and full is set: the caller takes back what it began.
struct JsonBuffer {
    char* at;
    size_t used, room;
    bool full;
};
void json_write_into(JsonBuffer* buffer);  // null: standard output again

// Values.  A string returns true when a byte of it was replaced; its
// original bytes can follow as hexadecimal, two digits each.
bool json_put_string(const char* text);
void json_put_hex_bytes(const char* text, size_t size);
void json_put_number(unsigned long long value);
void json_put_bool(bool value);
void json_put_null();
// A 64-bit mask as "0x%016llx", the form of /proc/PID/status.
void json_put_mask(uint64_t mask);

// Members.  A text member whose bytes are not all valid UTF-8 is followed
// by "KEY_bytes": the original bytes in lower-case hexadecimal, two digits
// each, which no replacement can blur.
void json_field_text(JsonLine& line, const char* key, const char* text);
void json_field_number(JsonLine& line, const char* key, unsigned long long value);
void json_field_bool(JsonLine& line, const char* key, bool value);
void json_field_mask(JsonLine& line, const char* key, uint64_t mask);
// {"name":NAME,"number":N}: a thing the tool names by a fixed ASCII word
// and a number (a capability, a securebit, a mode); null for a name the
// tool has none for.
void json_put_numbered(JsonLine& line, const char* name, unsigned long long number);

#endif
