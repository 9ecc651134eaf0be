// The one walk over what a step can change, for the trace line's text and
// for its JSON facts alike: each fact is compared here and nowhere else,
// so that the two forms cannot tell different changes.
#ifndef KELRUN_TRACE_DELTA_WALK_H
#define KELRUN_TRACE_DELTA_WALK_H

#include <string.h>

#include "snapshot.h"

// Calls visit(id, +1) for each group only in after, visit(id, -1) for each
// only in before, walking the two sorted lists together.
template <typename Visit>
void for_each_group_change(const Snapshot& before, const Snapshot& after, Visit visit) {
    int b = 0, a = 0;
    while (b < before.group_count || a < after.group_count) {
        if (a == after.group_count ||
            (b < before.group_count && before.groups[b] < after.groups[a]))
            visit(before.groups[b++], -1);
        else if (b == before.group_count || after.groups[a] < before.groups[b])
            visit(after.groups[a++], +1);
        else
            ++a, ++b;
    }
}

inline bool groups_changed(const Snapshot& before, const Snapshot& after) {
    if (before.group_count < 0 || after.group_count < 0) return false;
    if (before.group_count != after.group_count) return true;
    // A loop of its own: a call of memcmp would bind it, at a cost of its
    // own, in a run that calls it nowhere else.
    for (int n = 0; n < after.group_count; ++n)
        if (before.groups[n] != after.groups[n]) return true;
    return false;
}

inline bool root_changed(const Snapshot& before, const Snapshot& after) {
    return before.root_read != after.root_read || before.root_major != after.root_major ||
           before.root_minor != after.root_minor || before.root_inode != after.root_inode;
}

// The facts compared, in the order the line tells them: label is the
// text's word, member the JSON member's name.
struct CapsCompared {
    const char* label;
    const char* member;
    uint64_t Snapshot::*mask;
};
inline constexpr CapsCompared caps_compared[] = {
    {"e", "effective", &Snapshot::effective},     {"p", "permitted", &Snapshot::permitted},
    {"i", "inheritable", &Snapshot::inheritable}, {"bounding", "bounding", &Snapshot::bounding},
    {"ambient", "ambient", &Snapshot::ambient},
};
struct FlagCompared {
    const char* label;
    const char* member;
    int Snapshot::*flag;
};
inline constexpr FlagCompared flags_compared[] = {
    {"keep-caps", "keep_caps", &Snapshot::keep_caps},
    {"no-new-privs", "no_new_privs", &Snapshot::no_new_privs},
};
struct IdsCompared {
    const char* label;
    unsigned (Snapshot::*ids)[3];
};
inline constexpr IdsCompared ids_compared[] = {{"uid", &Snapshot::uid}, {"gid", &Snapshot::gid}};

// Out has caps(label, member, before, after, known), securebits(before,
// after), flag(label, member, before, after), ids(label, before, after),
// groups(before, after) and root(before, after); each is called, in this
// order, for what changed (ids' label is its member's name too).
template <typename Out>
void walk_delta(Out& out, const Snapshot& before, const Snapshot& after) {
    for (const CapsCompared& caps : caps_compared)
        if (before.*caps.mask != after.*caps.mask)
            out.caps(caps.label, caps.member, before.*caps.mask, after.*caps.mask, after.known);
    if (before.securebits != after.securebits && before.securebits >= 0 && after.securebits >= 0)
        out.securebits(before.securebits, after.securebits);
    for (const FlagCompared& flag : flags_compared)
        if (before.*flag.flag != after.*flag.flag)
            out.flag(flag.label, flag.member, before.*flag.flag, after.*flag.flag);
    for (const IdsCompared& ids : ids_compared)
        if (memcmp(before.*ids.ids, after.*ids.ids, sizeof before.uid) != 0)
            out.ids(ids.label, before.*ids.ids, after.*ids.ids);
    if (groups_changed(before, after)) out.groups(before, after);
    if (root_changed(before, after)) out.root(before, after);
}

#endif
