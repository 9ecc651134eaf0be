// Bytes from outside (arguments, database names) as a terminal may be shown
// them: a control code point or a byte that is no part of valid UTF-8 could
// move the cursor, retitle the window or overwrite the line, and an
// invisible or direction-changing format character could hide or reorder
// what is read, so each byte of one is written as \xNN.  A backslash is
// written so too: every "\" shown then begins an escape, and each escaped
// text reads back to exactly one original.  Printable UTF-8 stays as it is.
#include <stdint.h>
#include <string.h>

#include "base.h"
#include "utf8.h"

namespace {

// The length of the well-formed UTF-8 sequence that starts text, or 0 when
// none does (a stray continuation byte, an overlong form, a surrogate, a
// code point past U+10FFFF, or a sequence cut short).
size_t utf8_length(const unsigned char* text, size_t left) {
    const unsigned char lead = text[0];
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (left < length || text[1] < low || text[1] > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (text[i] < 0x80 || text[i] > 0xbf) return 0;
    return length;
}

constexpr bool is_separator(unsigned char byte) {
    return byte == '(' || byte == ')' || byte == ',';
}

// The ASCII bytes that are always escaped: the controls, and the backslash
// that begins every escape.
constexpr bool escaped_ascii(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f || byte == '\\';
}

// Whether the well-formed three-byte sequence at text is a format character
// that shows nothing or changes the direction of what follows: U+200B to
// U+200F (zero-width spaces and joiners, the direction marks), U+2028 and
// U+2029 (line and paragraph separators), U+202A to U+202E (embeddings and
// overrides), U+2066 to U+2069 (isolates) and U+FEFF (zero-width no-break
// space).
bool is_format_character(const unsigned char* text) {
    if (text[0] == 0xef) return text[1] == 0xbb && text[2] == 0xbf;
    if (text[0] != 0xe2) return false;
    if (text[1] == 0x80)
        return (text[2] >= 0x8b && text[2] <= 0x8f) || (text[2] >= 0xa8 && text[2] <= 0xae);
    return text[1] == 0x81 && text[2] >= 0xa6 && text[2] <= 0xa9;
}

// The printable ASCII bytes that stay as they are, for each kind: what
// nearly every name is made of, copied in runs rather than piece by piece.
// A table, worked out by the compiler, since every byte of every name is
// looked up in it.
struct PlainBytes {
    bool text[256];
    bool name[256];
};

constexpr PlainBytes make_plain_bytes() {
    PlainBytes plain{};
    for (int byte = 0x20; byte < 0x7f; ++byte) {
        const auto ascii = static_cast<unsigned char>(byte);
        plain.text[byte] = !escaped_ascii(ascii);
        plain.name[byte] = !escaped_ascii(ascii) && !is_separator(ascii);
    }
    return plain;
}

constexpr PlainBytes plain_table = make_plain_bytes();

// Word-wide tests of eight bytes at once, each true when any of the bytes
// is so (exact for the word as a whole, whatever the byte order).
constexpr uint64_t every_byte = 0x0101010101010101, high_bits = 0x8080808080808080;
constexpr bool any_below(uint64_t word, unsigned char limit) {  // limit at most 0x80
    return ((word - every_byte * limit) & ~word & high_bits) != 0;
}
constexpr bool any_above(uint64_t word, unsigned char limit) {  // limit below 0x80
    return (((word + every_byte * (0x7f - limit)) | word) & high_bits) != 0;
}
constexpr bool any_equal(uint64_t word, unsigned char byte) {
    return any_below(word ^ (every_byte * byte), 1);
}

// Whether all eight bytes of word are printable ASCII that stays: none a
// control, DEL, a backslash, a byte past ASCII or, in a name, a separator.
constexpr bool plain_word(uint64_t word, EscapeKind kind) {
    if (any_below(word, 0x20) || any_above(word, 0x7e) || any_equal(word, '\\')) return false;
    return kind != EscapeKind::name ||
           !(any_equal(word, '(') || any_equal(word, ')') || any_equal(word, ','));
}

// The word-wide test and the table agree on every byte.
constexpr bool word_test_matches_table() {
    for (int byte = 0; byte < 256; ++byte) {
        const uint64_t word = every_byte * static_cast<unsigned char>(byte);
        if (plain_word(word, EscapeKind::text) != plain_table.text[byte] ||
            plain_word(word, EscapeKind::name) != plain_table.name[byte])
            return false;
    }
    return true;
}
static_assert(word_test_matches_table(), "eight equal bytes are plain when the byte is");

// How many of the first size bytes stay as they are: the whole of nearly
// every name and argument, eight bytes at a time and then one table look-up
// each, so the UTF-8 rules below are asked only where a run ends.
size_t plain_run(const unsigned char* bytes, size_t size, EscapeKind kind) {
    size_t run = 0;
    for (; size - run >= sizeof(uint64_t); run += sizeof(uint64_t)) {
        uint64_t word;
        memcpy(&word, bytes + run, sizeof word);
        if (!plain_word(word, kind)) break;
    }
    const bool* plain = kind == EscapeKind::name ? plain_table.name : plain_table.text;
    while (run < size && plain[bytes[run]]) ++run;
    return run;
}

// The next bytes of text that are written alike: one character that stays,
// or the bytes of a control character, a backslash, a format character or a
// malformed byte, each escaped.
struct Piece {
    size_t size;
    bool stays;
};

Piece next_piece(const unsigned char* text, size_t left, EscapeKind kind) {
    const size_t length = utf8_length(text, left);
    if (length == 0) return {1, false};
    if (length == 1) {
        const unsigned char byte = text[0];
        return {1, !escaped_ascii(byte) && !(kind == EscapeKind::name && is_separator(byte))};
    }
    // U+0080 to U+009F, the C1 controls, are 0xc2 0x80 to 0xc2 0x9f.
    if (length == 2 && text[0] == 0xc2 && text[1] < 0xa0) return {2, false};
    if (length == 3 && is_format_character(text)) return {3, false};
    return {length, true};
}

constexpr size_t escape_width = 4;  // "\xNN"

}  // namespace

size_t escaped_size(const char* text, size_t size, EscapeKind kind) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t whole = 0;
    for (size_t at = 0; at < size;) {
        const size_t run = plain_run(bytes + at, size - at, kind);
        whole += run;
        at += run;
        if (at == size) break;
        const Piece next = next_piece(bytes + at, size - at, kind);
        whole += next.stays ? next.size : next.size * escape_width;
        at += next.size;
    }
    return whole;
}

size_t escape_some(const char* text, size_t size, char* out, size_t room, EscapeKind kind,
                   size_t* used) {
    static const char hex[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t at = 0, written = 0;
    while (at < size) {
        const size_t most = size - at < room - written ? size - at : room - written;
        const size_t run = plain_run(bytes + at, most, kind);
        if (run > 0) {
            memcpy(out + written, text + at, run);
            written += run;
            at += run;
            continue;
        }
        const Piece next = next_piece(bytes + at, size - at, kind);
        if (next.stays) {
            if (room - written < next.size) break;
            memcpy(out + written, text + at, next.size);
            written += next.size;
            at += next.size;
            continue;
        }
        // Each escaped byte stands alone: a cut inside a C1 control or a
        // format character leaves continuation bytes, escaped in turn.
        size_t done = 0;
        for (; done < next.size && room - written >= escape_width; ++done) {
            const unsigned char byte = bytes[at + done];
            out[written++] = '\\';
            out[written++] = 'x';
            out[written++] = hex[byte >> 4];
            out[written++] = hex[byte & 0xf];
        }
        at += done;
        if (done < next.size) break;
    }
    *used = at;
    return written;
}

size_t show_in_one_line(const char* text, char* shown, size_t size) {
    const size_t length = strlen(text);
    size_t used = 0;
    // Nearly every text fits: one pass writes it.  One that does not is
    // written again, in the room that leaves for the "...".
    size_t written = escape_some(text, length, shown, size - 1, EscapeKind::text, &used);
    if (used < length) {
        written = escape_some(text, length, shown, size - sizeof "...", EscapeKind::text, &used);
        memcpy(shown + written, "...", 3);
        written += 3;
    }
    shown[written] = '\0';
    return written;
}

// For the JSON string writer, which must take a character where the
// escaper does.
size_t utf8_sequence_length(const unsigned char* text, size_t left) {
    return utf8_length(text, left);
}
bool utf8_format_character(const unsigned char* text) { return is_format_character(text); }
