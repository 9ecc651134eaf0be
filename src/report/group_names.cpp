// Naming the supplementary groups.  getgrgid rescans the whole group
// database on every call (and a directory service may answer each call
// with a round trip), so a process in thousands of groups would wait
// seconds for its report.  Past a handful of groups the database is walked
// once instead, and the ids the walk did not name are asked one by one only
// where a configured service may name ids that no walk shows.
#include <stdlib.h>
#include <string.h>

#include "accounts.h"
#include "caplib.h"
#include "group_names.h"
#include "report_text.h"

namespace {

// Up to this many groups each is looked up on its own; past it the database
// is walked once.  A lookup stops at its entry, but one for an id that no
// entry names reads the whole database and asks every other source: with
// glibc the first such id loads nss_systemd, as any walk does, and each
// further one costs about a sixth of a walk.  So few lookups are cheap for
// named groups and never cost more than about a quarter above a walk for
// unnamed ones: three with glibc.  Without glibc (the static build) the
// names come from /etc/group alone, and a lookup that finds nothing costs a
// whole walk: one.
#ifdef __GLIBC__
constexpr int few_groups = 3;
#else
constexpr int few_groups = 1;
#endif

// The distinct ids of the list in ascending order, and where each one's
// name starts in one text of names; no_name until something names it, and
// unread_name when its own lookup could not be read.
constexpr size_t no_name = ~size_t{0};
constexpr size_t unread_name = no_name - 1;

struct GroupTable {
    gid_t* gids = nullptr;
    size_t* name_at = nullptr;
    size_t count = 0;
    char* names = nullptr;
    size_t names_used = 0, names_room = 0;
};

int by_gid(const void* a, const void* b) {
    const gid_t x = *static_cast<const gid_t*>(a), y = *static_cast<const gid_t*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

bool ascending(const gid_t* list, size_t count) {
    for (size_t i = 1; i < count; ++i)
        if (list[i - 1] > list[i]) return false;
    return true;
}

// The slot of gid in the sorted ids, or count when it is not among them.
size_t find_gid(const GroupTable& table, gid_t gid) {
    size_t lo = 0, hi = table.count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (table.gids[mid] < gid)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < table.count && table.gids[lo] == gid ? lo : table.count;
}

// As find_gid, looking first at hint and the slot after it: the list and
// most databases run in ascending order, so the next id is usually there.
size_t find_gid_near(const GroupTable& table, gid_t gid, size_t hint) {
    if (hint < table.count && table.gids[hint] == gid) return hint;
    if (hint + 1 < table.count && table.gids[hint + 1] == gid) return hint + 1;
    return find_gid(table, gid);
}

void release(GroupTable& table) {
    free(table.gids);
    free(table.name_at);
    free(table.names);
}

// The distinct ids of list, none named yet; false when memory runs out.
// The kernel keeps the list sorted, so the sort is rarely needed.
bool fill_gids(GroupTable& table, const gid_t* list, size_t count) {
    table.gids = static_cast<gid_t*>(malloc(sizeof(gid_t) * count));
    table.name_at = static_cast<size_t*>(malloc(sizeof(size_t) * count));
    if (!table.gids || !table.name_at) return false;
    memcpy(table.gids, list, sizeof(gid_t) * count);
    if (!ascending(list, count)) qsort(table.gids, count, sizeof(gid_t), by_gid);
    for (size_t i = 0; i < count; ++i)
        if (table.count == 0 || table.gids[table.count - 1] != table.gids[i])
            table.gids[table.count++] = table.gids[i];
    for (size_t i = 0; i < table.count; ++i) table.name_at[i] = no_name;
    return true;
}

// Copies name into the text of names for the id in slot; a copy that finds
// no memory leaves the id unnamed, as a failed lookup would.
void keep_name(GroupTable& table, size_t slot, const char* name) {
    const size_t size = strlen(name) + 1;
    if (table.names_room - table.names_used < size) {
        const size_t room = (table.names_room + size) * 2;
        char* grown = static_cast<char*>(realloc(table.names, room));
        if (!grown) return;
        table.names = grown;
        table.names_room = room;
    }
    memcpy(table.names + table.names_used, name, size);
    table.name_at[slot] = table.names_used;
    table.names_used += size;
}

struct WalkState {
    GroupTable& table;
    size_t hint;
};

// The first entry of an id wins, as a lookup by id answers when the
// database names an id twice.
void name_one(void* context, const GroupEntry& entry) {
    WalkState& walk = *static_cast<WalkState*>(context);
    const size_t slot = find_gid_near(walk.table, entry.gid, walk.hint);
    if (slot == walk.table.count) return;
    walk.hint = slot;
    if (walk.table.name_at[slot] == no_name) keep_name(walk.table, slot, entry.name);
}

Lookup name_from_walk(GroupTable& table) {
    WalkState walk{table, 0};
    return walk_groups(name_one, &walk);
}

void name_the_rest(GroupTable& table) {
    for (size_t slot = 0; slot < table.count; ++slot)
        if (table.name_at[slot] == no_name) {
            const char* name = group_name(table.gids[slot]);
            // The marks stay marks, not names that read like them.
            if (name == unreadable)
                table.name_at[slot] = unread_name;
            else if (name != unnamed && name != unmapped_mark)
                keep_name(table, slot, name);
        }
}

// The naming below calls visit(gid, name) for each id: a template, so that
// the report's text, which every "--print" in many groups waits on, gets
// its own copy with the writing inlined, and the JSON form its own.
template <typename Visit>
void name_looked_up(const gid_t* list, size_t count, Visit& visit) {
    for (size_t i = 0; i < count; ++i) visit(list[i], group_name(list[i]));
}

// NOT_NAMED is what an id that nothing named shows.
template <typename Visit>
void name_from_table(const GroupTable& table, const gid_t* list, size_t count,
                     const char* not_named, Visit& visit) {
    size_t slot = 0;
    for (size_t i = 0; i < count; ++i) {
        slot = find_gid_near(table, list[i], slot);
        const size_t at = table.name_at[slot];
        const char* name = at == no_name       ? not_named
                           : at == unread_name ? unreadable
                                               : table.names + at;
        visit(list[i], gid_unmapped(list[i]) ? unmapped_mark : name);
    }
}

template <typename Visit>
void name_each(const gid_t* list, size_t count, Visit& visit) {
    GroupTable table;
    if (count <= few_groups || !fill_gids(table, list, count)) {
        release(table);
        name_looked_up(list, count, visit);
        return;
    }
    const Lookup walked = name_from_walk(table);
    // An id that neither the walk nor its own lookup named has no name; one
    // that only a walk could have named, when the walk failed, is unread.
    // A walk that met nothing vouches for nothing.
    const bool complete = walked != Lookup::none && walk_sees_every_group();
    if (!complete) name_the_rest(table);
    name_from_table(table, list, count, complete && walked == Lookup::failed ? unreadable : unnamed,
                    visit);
    release(table);
}

}  // namespace

const char* group_name(gid_t gid) {
    if (gid_unmapped(gid)) return unmapped_mark;
    GroupEntry entry{};
    const Lookup result = group_by_id(gid, &entry);
    return result == Lookup::found ? entry.name : result == Lookup::none ? unnamed : unreadable;
}

void name_groups(const gid_t* list, size_t count, GroupVisit visit, void* context) {
    auto call = [visit, context](gid_t gid, const char* name) { visit(context, gid, name); };
    name_each(list, count, call);
}

// "%u(%s)" for each, after a comma unless it is the first.
void put_named_groups(ReportText& out, const gid_t* list, size_t count) {
    bool first = true;
    auto put = [&out, &first](gid_t gid, const char* name) {
        if (!first) put_literal(out, ",");
        first = false;
        put_named(out, gid, name);
    };
    name_each(list, count, put);
}
