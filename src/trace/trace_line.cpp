// Writing trace lines, and the one line that says what a step changed.
#include "trace_line.h"

#include <errno.h>
#include <string.h>

#include "base.h"
#include "caplib.h"

namespace {

// Builds one trace line in a fixed buffer and hands it over in a single write. begin_line lays
// down the prefix and the shown command, then marks where the result starts; the put functions
// append after that mark, and both the separators and "no change" depend on whether anything
// follows it. They append through put_bytes, which stops at line_limit so that a cut line still
// has room for its dots and newline. put_delta compares two snapshots field by field, and
// write_line ends the line.
constexpr size_t room_for_end = sizeof "...\n";

// The room a text from outside takes, escaped, in a trace line.
constexpr size_t shown_text_size = 1024;
static_assert(sizeof ShownCommand{}.text >= 1 + shown_text_size + sizeof "] " - 1,
              "a shown command fits with its brackets and the space after it");

// Once the line is cut short, with "..." past its limit, nothing more
// joins it.
constexpr size_t line_limit = sizeof TraceLine{}.text - room_for_end;

void put_cut_short(TraceLine& line, const char* bytes, size_t length) {
    // A cut leaves used at line_limit + 3, so this test is what makes every later append a no-op.
    if (line.used >= line_limit) return;
    const size_t room = line_limit - line.used;
    // A text that exactly fills the room counts as cut too, so an uncut line always has used below
    // line_limit.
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

// Inlined where it is called, so that what fits, as everything does but in
// a line already full, is copied without a call (a fixed text without one
// to memcpy either).
[[gnu::always_inline]] inline void put_bytes(TraceLine& line, const char* bytes, size_t length) {
    // The first test also guards the subtraction: after a cut, line_limit - line.used would wrap
    // to a huge unsigned value and let the copy run past the buffer.
    if (line.used < line_limit && length < line_limit - line.used) {
        memcpy(line.text + line.used, bytes, length);
        line.used += length;
        return;
    }
    put_cut_short(line, bytes, length);
}

// A fixed text, its length known where it is written.
template <size_t size>
[[gnu::always_inline]] inline void put_literal(TraceLine& line, const char (&text)[size]) {
    // The array size counts the terminating NUL, which must not enter the line.
    put_bytes(line, text, size - 1);
}

int count_of(uint64_t mask) { return __builtin_popcountll(mask); }

// Past this many, a set's new value is shown with counts of what came and went.
constexpr int listed_caps = 8;

// Writes nothing for an equal set. Up to eight changes are listed by name as "+" and "-" groups; 3
// added and 6 removed make 9, so the whole new set is written instead, followed by "(3 added, 6
// removed)". The known mask matters only to that second form.
void put_cap_changes(TraceLine& line, const char* label, uint64_t before, uint64_t after,
                     uint64_t known) {
    if (before == after) return;
    put_separator(line);
    put(line, label);
    const int added_count = count_of(after & ~before), removed_count = count_of(before & ~after);
    if (added_count + removed_count > listed_caps) {
        put_literal(line, " = ");
        put_mask(line, after, known);
        put_literal(line, " (");
        put_number(line, static_cast<unsigned long>(added_count));
        put_literal(line, " added, ");
        put_number(line, static_cast<unsigned long>(removed_count));
        put_literal(line, " removed)");
        return;
    }
    if (const uint64_t added = after & ~before) {
        put_literal(line, " +");
        put_names(line, added);
    }
    if (const uint64_t removed = before & ~after) {
        put_literal(line, " -");
        put_names(line, removed);
    }
}

void put_flag_change(TraceLine& line, const char* label, int before, int after) {
    if (before == after) return;
    put_separator(line);
    put(line, label);
    put_literal(line, " ");
    put_number(line, static_cast<unsigned long>(before));
    put_literal(line, " -> ");
    put_number(line, static_cast<unsigned long>(after));
}

void put_securebit_changes(TraceLine& line, int before, int after) {
    // A negative value on either side is not compared: -1 has every bit set, so the loop would
    // report bits that did not change.
    if (before == after || before < 0 || after < 0) return;
    put_separator(line);
    put_literal(line, "securebits");
    for (int bit = 0; bit < 32; ++bit) {
        const int mask = 1 << bit;
        if ((before & mask) == (after & mask)) continue;
        put(line, (after & mask) ? " +" : " -");
        // A bit without a name is shown by its number, so a change in it still appears.
        if (const char* name = securebit_name(bit))
            put(line, name);
        else
            put_number(line, static_cast<unsigned long>(bit));
    }
}

void put_id_change(TraceLine& line, const char* label, const unsigned* before,
                   const unsigned* after) {
    // The parameters are pointers, so the length is spelled out; both must point at three ids. A
    // change in one id shows all three on each side.
    if (memcmp(before, after, 3 * sizeof *before) == 0) return;
    put_separator(line);
    put(line, label);
    put_literal(line, " ");
    put_ids(line, before);
    put_literal(line, " -> ");
    put_ids(line, after);
}

// Past this many, the groups that came and went are counted, not listed.
constexpr int listed_groups = 8;

void put_group_list(TraceLine& line, const char* sign, const gid_t* ids, int count) {
    for (int i = 0; i < count; ++i) {
        put(line, sign);
        put_number(line, ids[i]);
    }
}

// Walks two sorted lists and calls visit(id, +1) for each only in after,
// visit(id, -1) for each only in before.
template <typename Visit>
void for_each_group_change(const Snapshot& before, const Snapshot& after, Visit visit) {
    // Merges the lists in one pass, which needs both in ascending order. With 4, 10, 20 before and
    // 10, 30 after, it visits 4 as gone, steps over 10 in both, then visits 20 as gone and 30 as
    // new.
    int b = 0, a = 0;
    while (b < before.group_count || a < after.group_count) {
        // The end-of-list tests come before the element reads, so neither index is used past its
        // count. When one list is used up, the loop condition guarantees the other still has an
        // entry.
        if (a == after.group_count ||
            (b < before.group_count && before.groups[b] < after.groups[a]))
            visit(before.groups[b++], -1);
        else if (b == before.group_count || after.groups[a] < before.groups[b])
            visit(after.groups[a++], +1);
        else
            ++a, ++b;
    }
}

void put_group_changes(TraceLine& line, const Snapshot& before, const Snapshot& after) {
    // A negative count must stop here: the merge ends its lists by comparing indexes with the
    // counts, and an index starting at 0 never equals a negative one.
    if (before.group_count < 0 || after.group_count < 0) return;
    int added = 0, removed = 0;
    // The first pass only counts, because the choice between listing and counting has to be made
    // before any id is written.
    for_each_group_change(before, after, [&](gid_t, int sign) { (sign > 0 ? added : removed)++; });
    if (added + removed == 0) return;
    put_separator(line);
    put_literal(line, "groups");
    if (added + removed > listed_groups) {
        put_literal(line, " ");
        put_number(line, static_cast<unsigned long>(added));
        put_literal(line, " added, ");
        put_number(line, static_cast<unsigned long>(removed));
        put_literal(line, " removed, ");
        put_number(line, static_cast<unsigned long>(after.group_count));
        put_literal(line, " now");
        return;
    }
    for_each_group_change(before, after, [&](gid_t id, int sign) {
        put_group_list(line, sign > 0 ? " +" : " -", &id, 1);
    });
}

// "device MAJOR:MINOR inode N", or "unreadable".
void put_root(TraceLine& line, const Snapshot& shot) {
    if (!shot.root_read) return put_literal(line, "unreadable");
    put_literal(line, "device ");
    put_number(line, shot.root_major);
    put_literal(line, ":");
    put_number(line, shot.root_minor);
    put_literal(line, " inode ");
    put_number(line, shot.root_inode);
}

void put_root_change(TraceLine& line, const Snapshot& before, const Snapshot& after) {
    // The inode alone would not do, since inode numbers are unique only within one device.
    // root_read is compared as well, so a root that becomes unreadable counts as a change.
    if (before.root_read == after.root_read && before.root_major == after.root_major &&
        before.root_minor == after.root_minor && before.root_inode == after.root_inode)
        return;
    put_separator(line);
    put_literal(line, "root directory ");
    put_root(line, before);
    put_literal(line, " -> ");
    put_root(line, after);
}

}  // namespace

// Leaves no terminating NUL; begin_line copies by size. The static_assert above covers the worst
// case of 1 + 1024 + 2 bytes.
void show_command(ShownCommand& shown, const char* command) {
    shown.text[0] = '[';
    size_t size = 1 + show_in_one_line(command, shown.text + 1, shown_text_size);
    shown.text[size++] = ']';
    shown.text[size++] = ' ';
    shown.size = size;
}

// Starts the line over by setting used and mark, so it has to run before any put. It copies
// without the limit check, so the prefix and the command must fit in the buffer.
void begin_line(TraceLine& line, const ShownCommand& command) {
    static constexpr char start[] = "kelrun: trace: ";
    memcpy(line.text, start, sizeof start - 1);
    memcpy(line.text + sizeof start - 1, command.text, command.size);
    line.used = sizeof start - 1 + command.size;
    mark_result(line);
}

void put(TraceLine& line, const char* text) { put_bytes(line, text, strlen(text)); }

// Lets a printf-style form be written in pieces: for "cap[%s] not permitted" it appends "cap[" and
// returns the text from "]" on, leaving the caller to put the value and the rest. Without a mark
// the whole form is written and null returned. No other conversion is interpreted.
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
    // Digits are filled from the right end: 305 stores 5, 0, 3 and ends with at three below the
    // end. The body runs at least once, so 0 prints as "0".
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
    // left &= left - 1 clears the lowest set bit, so names come out in ascending capability order:
    // 0x2400 gives 10, then 13. The loop ends at zero, for which __builtin_ctzll is undefined.
    for (uint64_t left = mask; left != 0; left &= left - 1) {
        if (left != mask) put_literal(line, ",");
        CapDigits digits;
        put(line, cap_label(__builtin_ctzll(left), digits));
    }
}

void put_mask(TraceLine& line, uint64_t mask, uint64_t known) {
    // Picks the shorter wording. With 41 known capabilities and 39 of them set, the 2 missing are
    // named after "all but"; at an even split the set ones are listed. A bit outside known forces
    // the plain list, so "all" cannot hide it.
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

// begin_line calls this after the prefix, so result_empty tells whether any result text has been
// added since, whatever the length of the command.
void mark_result(TraceLine& line) { line.mark = line.used; }
bool result_empty(const TraceLine& line) { return line.used == line.mark; }

void write_line(TraceLine& line) {
    // Not checked against the limit: room_for_end keeps this byte free even after the dots. Call
    // it once per line, as used now includes the newline.
    line.text[line.used++] = '\n';
    write_dropping(line.text, line.used);
}

// Expects nothing after the mark on entry, since the closing test takes an empty result to mean
// that no field differed. Capability sets on both sides are worded against the known mask of the
// later snapshot.
void put_delta(TraceLine& line, const Snapshot& before, const Snapshot& after) {
    put_cap_changes(line, "e", before.effective, after.effective, after.known);
    put_cap_changes(line, "p", before.permitted, after.permitted, after.known);
    put_cap_changes(line, "i", before.inheritable, after.inheritable, after.known);
    put_cap_changes(line, "bounding", before.bounding, after.bounding, after.known);
    put_cap_changes(line, "ambient", before.ambient, after.ambient, after.known);
    put_securebit_changes(line, before.securebits, after.securebits);
    put_flag_change(line, "keep-caps", before.keep_caps, after.keep_caps);
    put_flag_change(line, "no-new-privs", before.no_new_privs, after.no_new_privs);
    put_id_change(line, "uid", before.uid, after.uid);
    put_id_change(line, "gid", before.gid, after.gid);
    put_group_changes(line, before, after);
    put_root_change(line, before, after);
    if (result_empty(line)) put_literal(line, "no change");
}
