// Writing the lines of the reasons and the trace.
#include "reason_line.h"

#include <errno.h>
#include <string.h>

#include "base.h"
#include "caplib.h"

namespace {

constexpr size_t room_for_end = sizeof "...\n";

// Once the line is cut short, with "..." past its limit, nothing more
// joins it.
void put_bytes(TraceLine& line, const char* bytes, size_t length) {
    constexpr size_t limit = sizeof line.text - room_for_end;
    if (line.used >= limit) return;
    const size_t room = limit - line.used;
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

}  // namespace

void show_command(ShownCommand& shown, const char* command) {
    TraceLine line;
    line.used = 0;
    put_quoted(line, command);
    memcpy(shown.text, line.text, line.used);
    shown.text[line.used] = '\0';
}

void begin_line(TraceLine& line, const ShownCommand& command) {
    line.used = 0;
    put(line, "kelrun: trace: ");
    put(line, command.text);
    put(line, " ");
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
    return mark + 2;
}

void put_number(TraceLine& line, unsigned long value) {
    char digits[24];
    size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    put_bytes(line, digits + at, sizeof digits - at);
}

void put_quoted(TraceLine& line, const char* text) {
    char shown[1024];
    show_in_one_line(text, shown, sizeof shown);
    put(line, "[");
    put(line, shown);
    put(line, "]");
}

void put_names(TraceLine& line, uint64_t mask) {
    bool first = true;
    for (int cap = 0; cap < 64; ++cap) {
        if (!(mask & cap_bit(cap))) continue;
        if (!first) put(line, ",");
        first = false;
        CapDigits digits;
        put(line, cap_label(cap, digits));
    }
}

void put_mask(TraceLine& line, uint64_t mask, uint64_t known) {
    const uint64_t missing = known & ~mask;
    if (mask == 0) {
        put(line, "none");
    } else if (missing == 0 && (mask & ~known) == 0) {
        put(line, "all");
    } else if ((mask & ~known) == 0 && count_of(missing) < count_of(mask)) {
        put(line, "all but ");
        put_names(line, missing);
    } else {
        put_names(line, mask);
    }
}

void put_ids(TraceLine& line, const unsigned* ids) {
    for (int i = 0; i < 3; ++i) {
        if (i) put(line, ",");
        put_number(line, ids[i]);
    }
}

void put_separator(TraceLine& line) {
    if (!result_empty(line)) put(line, "; ");
}

void mark_result(TraceLine& line) { line.mark = line.used; }
bool result_empty(const TraceLine& line) { return line.used == line.mark; }

void write_line(TraceLine& line) {
    line.text[line.used++] = '\n';
    write_dropping(line.text, line.used);
}
