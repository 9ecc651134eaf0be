// The trace's line for a step that went through: what the kernel shows
// changed.
#include "delta.h"

#include "caplib.h"
#include "delta_walk.h"

namespace {

// Turns the differences between two snapshots into the text of a trace line. put_delta hands a
// TextDelta to walk_delta, which compares the facts in a fixed order and calls back for those that
// changed. Each callback passes its values to a helper that starts with put_separator and appends
// to the same TraceLine, so the order of calls is the order of the text. Long capability and group
// changes shrink to counts.
int count_of(uint64_t mask) { return __builtin_popcountll(mask); }

// Past this many, a set's new value is shown with counts of what came and went.
constexpr int listed_caps = 8;

// Bits set only in after were added, bits set only in before were removed: from 0110 to 0011, bit
// 0 came and bit 2 went. Known matters only to the counted form, where put_mask takes it.
void put_cap_changes(TraceLine& line, const char* label, uint64_t before, uint64_t after,
                     uint64_t known) {
    put_separator(line);
    put(line, label);
    const int added_count = count_of(after & ~before), removed_count = count_of(before & ~after);
    // Both directions count together against the limit: 5 added and 3 removed are still listed by
    // name, one more gives the counted form.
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
    put_separator(line);
    put(line, label);
    put_literal(line, " ");
    put_number(line, static_cast<unsigned long>(before));
    put_literal(line, " -> ");
    put_number(line, static_cast<unsigned long>(after));
}

// Needs both values read: walk_delta skips the call when either is -1, which would otherwise show
// as 32 set bits. From 0 to 5, bits 0 and 2 are told as added.
void put_securebit_changes(TraceLine& line, int before, int after) {
    put_separator(line);
    put_literal(line, "securebits");
    for (int bit = 0; bit < 32; ++bit) {
        const int mask = 1 << bit;
        if ((before & mask) == (after & mask)) continue;
        put(line, (after & mask) ? " +" : " -");
        // A bit without a name is shown by its number, so that no changed bit is dropped.
        if (const char* name = securebit_name(bit))
            put(line, name);
        else
            put_number(line, static_cast<unsigned long>(bit));
    }
}

void put_id_change(TraceLine& line, const char* label, const unsigned* before,
                   const unsigned* after) {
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

// Walks the lists twice, first to count, then to list, since the form depends on the total. Both
// must have been read; groups_changed sees to that, so the count cast below is not negative.
void put_group_changes(TraceLine& line, const Snapshot& before, const Snapshot& after) {
    int added = 0, removed = 0;
    for_each_group_change(before, after, [&](gid_t, int sign) { (sign > 0 ? added : removed)++; });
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
    // Changes come out in ascending id order, signs mixed: from 10, 20 to 10, 30 gives " -20 +30".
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

// Either side may be unreadable, as a root that stops or starts being readable counts as a change
// too.
void put_root_change(TraceLine& line, const Snapshot& before, const Snapshot& after) {
    put_separator(line);
    put_literal(line, "root directory ");
    put_root(line, before);
    put_literal(line, " -> ");
    put_root(line, after);
}

// The walk's text form: each change a part of the line, "; " between them.
struct TextDelta {
    TraceLine& line;
    // The unnamed parameter is the JSON member's name, which the text form does not need.
    void caps(const char* label, const char*, uint64_t before, uint64_t after, uint64_t known) {
        put_cap_changes(line, label, before, after, known);
    }
    void securebits(int before, int after) { put_securebit_changes(line, before, after); }
    void flag(const char* label, const char*, int before, int after) {
        put_flag_change(line, label, before, after);
    }
    void ids(const char* label, const unsigned* before, const unsigned* after) {
        put_id_change(line, label, before, after);
    }
    void groups(const Snapshot& before, const Snapshot& after) {
        put_group_changes(line, before, after);
    }
    void root(const Snapshot& before, const Snapshot& after) {
        put_root_change(line, before, after);
    }
};

}  // namespace

void put_delta(TraceLine& line, const Snapshot& before, const Snapshot& after) {
    TextDelta text{line};
    walk_delta(text, before, after);
    // Also reached when the only difference is one the walk passes over, such as groups unread on
    // one side.
    if (result_empty(line)) put_literal(line, "no change");
}
