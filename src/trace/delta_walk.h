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

// Out has caps(label, member, before, after, known), securebits(before,
// after), flag(label, member, before, after), ids(label, before, after),
// groups(before, after) and root(before, after); each is called, in this
// order, for what changed.  label is the text's word, member the JSON
// member's name (the ids' label is their member's name too).  Written out
// rather than read from tables: a table of pointers would be relocated at
// every start of a position-independent build, traced or not.
template <typename Out>
void walk_delta(Out& out, const Snapshot& before, const Snapshot& after) {
    const uint64_t known = after.known;
    if (before.effective != after.effective)
        out.caps("e", "effective", before.effective, after.effective, known);
    if (before.permitted != after.permitted)
        out.caps("p", "permitted", before.permitted, after.permitted, known);
    if (before.inheritable != after.inheritable)
        out.caps("i", "inheritable", before.inheritable, after.inheritable, known);
    if (before.bounding != after.bounding)
        out.caps("bounding", "bounding", before.bounding, after.bounding, known);
    if (before.ambient != after.ambient)
        out.caps("ambient", "ambient", before.ambient, after.ambient, known);
    if (before.securebits != after.securebits && before.securebits >= 0 && after.securebits >= 0)
        out.securebits(before.securebits, after.securebits);
    if (before.keep_caps != after.keep_caps)
        out.flag("keep-caps", "keep_caps", before.keep_caps, after.keep_caps);
    if (before.no_new_privs != after.no_new_privs)
        out.flag("no-new-privs", "no_new_privs", before.no_new_privs, after.no_new_privs);
    if (memcmp(before.uid, after.uid, sizeof before.uid) != 0)
        out.ids("uid", before.uid, after.uid);
    if (memcmp(before.gid, after.gid, sizeof before.gid) != 0)
        out.ids("gid", before.gid, after.gid);
    if (groups_changed(before, after)) out.groups(before, after);
    if (root_changed(before, after)) out.root(before, after);
}

#endif
