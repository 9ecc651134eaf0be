// Private to the base: what the escaper knows of UTF-8, shared with the
// JSON string writer so that both take the same bytes for one character.
#ifndef KELRUN_BASE_UTF8_H
#define KELRUN_BASE_UTF8_H

#include <stddef.h>

// The length of the well-formed UTF-8 sequence that starts text (left
// bytes of it), or 0 when none does.
size_t utf8_sequence_length(const unsigned char* text, size_t left);
// Whether the well-formed three-byte sequence at text is one of the
// invisible or direction-changing format characters the escaper escapes.
bool utf8_format_character(const unsigned char* text);

#endif
