// Writing the lines of the reasons and the trace.
#include "reason_line.h"

#include <errno.h>
#include <string.h>

#include "base.h"
#include "caplib.h"
#include "json.h"

namespace {

// Comes to 5, since sizeof counts the terminating NUL as well as the three dots and the newline. A
// text line is therefore cut at 8192 - 5 = 8187 bytes, and with its dots and newline ends at 8191
// at most.
constexpr size_t room_for_end = sizeof "...\n";

// The room a text from outside takes, escaped, in a line.
constexpr size_t shown_text_size = 1024;
static_assert(sizeof ShownCommand{}.text >= 1 + shown_text_size + sizeof "] " - 1,
              "a shown command fits with its brackets and the space after it");

constexpr size_t line_limit = trace_line_size - room_for_end;
// put_bytes tests limit and put_cut_short tests line_limit; the two must agree, or the quick path
// could fill the bytes kept for the ending.
static_assert(TraceLine{}.limit == line_limit, "a text line is cut where its end still fits");
// A JSON line keeps room to close its string and object after the "...".
constexpr size_t json_line_limit = json_text_size - sizeof "...\"}\n";

// Apart from the text's path, so that a text line's put stays a leaf that
// sets up no frame.
[[gnu::noinline, gnu::cold]] void put_json_escaped(TraceLine& line, const char* bytes,
                                                   size_t length);

// Once the line is cut short, with "..." past its limit, nothing more
// joins it.  Out of line, as the JSON path is.
[[gnu::noinline]] void put_cut_short(TraceLine& line, const char* bytes, size_t length) {
    if (line.limit == 0) return put_json_escaped(line, bytes, length);
    // After a cut, used stands 3 past line_limit, so later puts stop here and the subtraction
    // below cannot wrap.
    if (line.used >= line_limit) return;
    const size_t room = line_limit - line.used;
    // Bytes that would exactly fill the room are cut too: with 10 left, 9 go in whole, while 10
    // are written and followed by the dots.
    if (length >= room) {
        memcpy(line.text + line.used, bytes, room);
        line.used += room;
        memcpy(line.text + line.used, "...", 3);
        line.used += 3;
        return;
    }
    memcpy(line.text + line.used, bytes, length);
    line.used += length;
}

int count_of(uint64_t mask) { return __builtin_popcountll(mask); }

// Bytes into a JSON string, escaped; cut short with "..." where the text
// line would be, as put_cut_short cuts it, or where the escapes fill the
// line.
[[gnu::noinline, gnu::cold]] void put_json_escaped(TraceLine& line, const char* bytes,
                                                   size_t length) {
    if (line.json_cut) return;
    // text_used counts bytes before JSON escaping, line.used those after it: a double quote adds 1
    // to the first and at least 2 to the second. An uncut put leaves text_used below line_limit,
    // and json_cut stops any put after a cut, so this does not wrap.
    const size_t text_room = line_limit - line.text_used;
    const bool text_cut = length >= text_room;
    size_t used = 0;
    bool replaced = false;
    line.used += json_escape_some(bytes, text_cut ? text_room : length, line.text + line.used,
                                  json_line_limit - line.used, &used, &replaced);
    line.text_used += used;
    // used falls short of length when the escaped output ran out of room first; that also ends the
    // text.
    if (!text_cut && used == length) return;
    memcpy(line.text + line.used, "...", 3);
    line.used += 3;
    line.json_cut = true;
}

// Bytes as they stand, for the JSON line's own punctuation.
void put_raw(TraceLine& line, const char* text) {
    // Neither escaped nor checked against a limit, so the text must be short and already valid
    // where it lands in the JSON, the type and step names included.
    const size_t length = strlen(text);
    memcpy(line.text + line.used, text, length);
    line.used += length;
}

}  // namespace

void put_bytes(TraceLine& line, const char* bytes, size_t length) {
    // The first test guards the subtraction, which would wrap once a cut has moved used past
    // limit. With limit 0 it fails for every put, which sends JSON lines to put_cut_short.
    if (line.used < line.limit && length < line.limit - line.used) {
        memcpy(line.text + line.used, bytes, length);
        line.used += length;
        return;
    }
    put_cut_short(line, bytes, length);
}

void show_command(ShownCommand& shown, const char* command) {
    shown.text[0] = '[';
    size_t size = 1 + show_in_one_line(command, shown.text + 1, shown_text_size);
    shown.text[size++] = ']';
    shown.text[size++] = ' ';
    shown.size = size;
}

void begin_json_line(TraceLine& line, const char* type, const char* step,
                     const ShownCommand& command, size_t text_start) {
    line.used = 0;
    // Must precede the first put_number or put_bytes, which choose the JSON path by it.
    line.limit = 0;
    line.json_cut = false;
    line.text_closed = false;
    line.text_used = 0;
    put_raw(line, "{\"v\":");
    put_number(line, json_version);
    put_raw(line, ",\"type\":\"");
    put_raw(line, type);
    put_raw(line, "\",\"step\":\"");
    put_raw(line, step);
    put_raw(line, "\",\"command\":\"");
    // The shown command's text, past its "[" and before its "] ".
    put_bytes(line, command.text + 1, command.size - 3);
    // Replaces what the puts above counted with the length of the text line's own start. For the
    // command "drop", shown as "[drop] " in 7 bytes, a trace line begins at 15 + 7 = 22.
    line.text_used = text_start + command.size;
    put_raw(line, "\",\"text\":\"");
    mark_result(line);
}

void begin_line(TraceLine& line, const ShownCommand& command, const char* json_step) {
    static constexpr char start[] = "kelrun: trace: ";
    if (json_step) return begin_json_line(line, "trace", json_step, command, sizeof start - 1);
    // This branch leaves limit as it finds it, so it needs a TraceLine still holding its initial
    // limit, not one that begin_json_line has set to 0.
    memcpy(line.text, start, sizeof start - 1);
    memcpy(line.text + sizeof start - 1, command.text, command.size);
    line.used = sizeof start - 1 + command.size;
    mark_result(line);
}

void put(TraceLine& line, const char* text) { put_bytes(line, text, strlen(text)); }

const char* put_up_to_mark(TraceLine& line, const char* form) {
    const char* mark = strstr(form, "%s");
    if (!mark) {
        put(line, form);
        return nullptr;
    }
    put_bytes(line, form, static_cast<size_t>(mark - form));
    // Not null even when "%s" ends the form: the rest is then an empty string, and put_form still
    // runs that mark's fill.
    return mark + 2;
}

void put_number(TraceLine& line, unsigned long value) {
    char digits[24];
    size_t at = sizeof digits;
    // Digits are stored from the end backwards, so 407 leaves "407" in the last three bytes.
    // Testing after the first pass makes 0 print as "0".
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    put_bytes(line, digits + at, sizeof digits - at);
}

void put_quoted(TraceLine& line, const char* text) {
    char shown[shown_text_size];
    const size_t length = show_in_one_line(text, shown, sizeof shown);
    put_literal(line, "[");
    put_bytes(line, shown, length);
    put_literal(line, "]");
}

void put_names(TraceLine& line, uint64_t mask) {
    // Each step clears the lowest set bit, so names come in rising bit order; left equals mask
    // only on the first pass, which gets no comma.
    for (uint64_t left = mask; left != 0; left &= left - 1) {
        if (left != mask) put_literal(line, ",");
        CapDigits digits;
        put(line, cap_label(__builtin_ctzll(left), digits));
    }
}

void put_mask(TraceLine& line, uint64_t mask, uint64_t known) {
    // With known 0xF, mask 0xE misses one bit and holds three, so it reads "all but" and bit 0's
    // name; mask 0x3 misses as many as it holds and is listed. A bit outside known rules out both
    // "all" forms, so it is always shown.
    const uint64_t missing = known & ~mask;
    if (mask == 0) {
        put_literal(line, "none");
    } else if (missing == 0 && (mask & ~known) == 0) {
        put_literal(line, "all");
    } else if ((mask & ~known) == 0 && count_of(missing) < count_of(mask)) {
        put_literal(line, "all but ");
        put_names(line, missing);
    } else {
        put_names(line, mask);
    }
}

void put_ids(TraceLine& line, const unsigned* ids) {
    for (int i = 0; i < 3; ++i) {
        if (i) put_literal(line, ",");
        put_number(line, ids[i]);
    }
}

void put_separator(TraceLine& line) {
    if (!result_empty(line)) put_literal(line, "; ");
}

void mark_result(TraceLine& line) { line.mark = line.used; }
bool result_empty(const TraceLine& line) { return line.used == line.mark; }

namespace {

void close_json_text(TraceLine& line) {
    // Both json_facts_begin and write_line come through here, and facts may be begun more than
    // once; the flag keeps a second quote out of the object.
    if (line.text_closed) return;
    line.text[line.used++] = '"';
    line.text_closed = true;
}

}  // namespace

JsonBuffer json_facts_begin(TraceLine& line) {
    close_json_text(line);
    // The object's "}" and the newline stay free.
    return {line.text + line.used, 0, sizeof line.text - line.used - 2, false};
}

void json_facts_end(TraceLine& line, const JsonBuffer& facts) { line.used += facts.used; }

void put_json_error(TraceLine& line, int error) {
    if (error == 0) return;
    JsonBuffer facts = json_facts_begin(line);
    JsonLine json;
    // Marks the object as already having members, so a comma is written before "error".
    json.more[0] = true;
    json_write_into(&facts);
    json_field_number(json, "error", static_cast<unsigned>(error));
    // facts is a local, so the JSON writers must let go of it before this returns.
    json_write_into(nullptr);
    json_facts_end(line, facts);
}

void write_line(TraceLine& line) {
    if (line.limit == 0) {
        close_json_text(line);
        line.text[line.used++] = '}';
    }
    // Room for this byte is kept by the cut in a text line and by json_facts_begin in a JSON line.
    // The buffer has no terminator, so its length goes along with it.
    line.text[line.used++] = '\n';
    write_dropping(line.text, line.used);
}
