// The one JSON string writer and the builder of a JSON line.  A byte that
// is no part of valid UTF-8 has no JSON form: "\u00NN" of the byte would
// read back as the valid character U+00NN, and a lone surrogate ("\udcNN")
// is refused or replaced by strict parsers.  It is written as U+FFFD, and
// the member carries the original bytes beside it in hexadecimal.
#include <stdio.h>
#include <string.h>

#include "json.h"
#include "utf8.h"

namespace {

constexpr char hex_digits[] = "0123456789abcdef";
constexpr size_t widest_escape = 6;  // "\uXXXX"

size_t put_unicode_escape(char* out, unsigned code) {
    out[0] = '\\';
    out[1] = 'u';
    for (int n = 0; n < 4; ++n) out[2 + n] = hex_digits[(code >> (12 - 4 * n)) & 0xf];
    return widest_escape;
}

// The code point of a well-formed two- or three-byte sequence.
unsigned code_point(const unsigned char* text, size_t length) {
    if (length == 2) return (text[0] & 0x1fu) << 6 | (text[1] & 0x3fu);
    return (text[0] & 0x0fu) << 12 | (text[1] & 0x3fu) << 6 | (text[2] & 0x3fu);
}

// The escaped form of the character (or malformed byte) of length bytes at
// text into out, which has room for widest_escape; 0 when it stays as it is.
size_t escape_of(const unsigned char* text, size_t length, char* out, bool* replaced) {
    if (length == 0) {
        *replaced = true;
        return put_unicode_escape(out, 0xfffd);
    }
    if (length == 1) {
        const unsigned char byte = text[0];
        if (byte == '"' || byte == '\\') {
            out[0] = '\\';
            out[1] = static_cast<char>(byte);
            return 2;
        }
        return byte < 0x20 || byte == 0x7f ? put_unicode_escape(out, byte) : 0;
    }
    if (length == 2 && text[0] == 0xc2 && text[1] < 0xa0)
        return put_unicode_escape(out, code_point(text, 2));
    if (length == 3 && utf8_format_character(text))
        return put_unicode_escape(out, code_point(text, 3));
    return 0;
}

// Where the writers' bytes go: standard output, or the buffer given.
JsonBuffer* into;

void put_out(const char* bytes, size_t size) {
    if (!into) {
        fwrite(bytes, 1, size, stdout);
        return;
    }
    if (into->full || into->room - into->used < size) {
        into->full = true;
        return;
    }
    memcpy(into->at + into->used, bytes, size);
    into->used += size;
}

void put_char(char c) { put_out(&c, 1); }
void put_raw(const char* text) { put_out(text, strlen(text)); }

void put_decimal(unsigned long long value) {
    char digits[24];
    put_out(digits, static_cast<size_t>(snprintf(digits, sizeof digits, "%llu", value)));
}

// text as a JSON string; true when a byte of it had to be replaced.
bool put_string(const char* text, size_t size) {
    put_char('"');
    bool replaced = false;
    char out[1024];
    for (size_t done = 0; done < size;) {
        size_t used = 0;
        const size_t length =
            json_escape_some(text + done, size - done, out, sizeof out, &used, &replaced);
        put_out(out, length);
        done += used;
    }
    put_char('"');
    return replaced;
}

}  // namespace

void json_write_into(JsonBuffer* buffer) { into = buffer; }

void json_put_hex_bytes(const char* text, size_t size) {
    put_char('"');
    for (size_t n = 0; n < size; ++n) {
        const auto byte = static_cast<unsigned char>(text[n]);
        put_char(hex_digits[byte >> 4]);
        put_char(hex_digits[byte & 0xf]);
    }
    put_char('"');
}

size_t json_escape_some(const char* text, size_t size, char* out, size_t room, size_t* used,
                        bool* replaced) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t at = 0, written = 0;
    while (at < size) {
        const size_t length = utf8_sequence_length(bytes + at, size - at);
        char escape[widest_escape];
        const size_t width = escape_of(bytes + at, length, escape, replaced);
        const size_t taken = length == 0 ? 1 : length;
        const size_t needed = width ? width : taken;
        if (room - written < needed) break;
        memcpy(out + written, width ? escape : text + at, needed);
        written += needed;
        at += taken;
    }
    *used = at;
    return written;
}

void json_begin(JsonLine& line, const char* type) {
    line = JsonLine{};
    put_raw("{\"v\":");
    put_decimal(json_version);
    line.more[0] = true;
    json_key(line, "type");
    json_put_string(type);
}

void json_end(JsonLine& line) {
    put_raw("}\n");
    line = JsonLine{};
}

void json_key(JsonLine& line, const char* key) {
    json_item(line);
    put_char('"');
    put_raw(key);
    put_raw("\":");
}

void json_item(JsonLine& line) {
    if (line.more[line.depth]) put_char(',');
    line.more[line.depth] = true;
}

void json_open(JsonLine& line, char bracket) {
    put_char(bracket);
    if (line.depth + 1 < static_cast<int>(sizeof line.more)) ++line.depth;
    line.more[line.depth] = false;
}

void json_close(JsonLine& line, char bracket) {
    put_char(bracket);
    if (line.depth > 0) --line.depth;
}

bool json_put_string(const char* text) { return put_string(text, strlen(text)); }
void json_put_number(unsigned long long value) { put_decimal(value); }
void json_put_bool(bool value) { put_raw(value ? "true" : "false"); }
void json_put_null() { put_raw("null"); }
void json_put_mask(uint64_t mask) {
    char text[sizeof "\"0x0123456789abcdef\""];
    put_out(text, static_cast<size_t>(snprintf(text, sizeof text, "\"0x%016llx\"",
                                               static_cast<unsigned long long>(mask))));
}

void json_field_text(JsonLine& line, const char* key, const char* text) {
    json_key(line, key);
    const size_t size = strlen(text);
    if (!put_string(text, size)) return;
    json_item(line);
    put_char('"');
    put_raw(key);
    put_raw("_bytes\":");
    json_put_hex_bytes(text, size);
}

void json_put_numbered(JsonLine& line, const char* name, unsigned long long number) {
    json_open(line, '{');
    json_key(line, "name");
    if (name)
        json_put_string(name);
    else
        json_put_null();
    json_field_number(line, "number", number);
    json_close(line, '}');
}

void json_field_number(JsonLine& line, const char* key, unsigned long long value) {
    json_key(line, key);
    json_put_number(value);
}

void json_field_bool(JsonLine& line, const char* key, bool value) {
    json_key(line, key);
    json_put_bool(value);
}

void json_field_mask(JsonLine& line, const char* key, uint64_t mask) {
    json_key(line, key);
    json_put_mask(mask);
}
