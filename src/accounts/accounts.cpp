// Where names come from: the C library's services before a root change
// (dynamic build), the tool's own reading of the root's files after one
// and always in the static build.
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "account_file.h"
#include "accounts.h"
#include "files_format.h"

namespace {

bool root_changed = false;

// ---- Why the last failed lookup could not tell.

struct FailureRecord {
    FileFault fault;
    int error;
    const char* path;
};

FailureRecord last_failure{FileFault::system, 0, ""};

// errno as the fault leaves it: the file's error number, or none for a
// fault that has none (the trace says errno's text when there is one).
Lookup failed_for(const AccountFile& file) {
    last_failure = {file.fault, file.error, file.path};
    errno = file.fault == FileFault::system ? file.error : 0;
    return Lookup::failed;
}

// The C library's lookups say why in errno alone.
Lookup answer_of(Lookup result) {
    if (result == Lookup::failed) last_failure = {FileFault::system, errno, ""};
    return result;
}

// ---- The files, read by the tool.

AccountFile user_file, group_file;

// False, with the lookup's answer in *result, when the file cannot be
// opened: a root without the file names no one.
bool open_file(AccountFile& file, const char* path, Lookup* result) {
    if (open_account_file(file, path)) return true;
    const bool missing = file.fault == FileFault::system && file.error == ENOENT;
    *result = missing ? Lookup::none : failed_for(file);
    return false;
}

Lookup close_file(AccountFile& file, NextLine last) {
    close_account_file(file);
    return last == NextLine::entry ? Lookup::found
           : last == NextLine::end ? Lookup::none
                                   : failed_for(file);
}

// The first entry of the passwd file that MATCH accepts, as every C
// library answers when a file names a user twice.
template <typename Match>
Lookup find_in_passwd(Match match, UserEntry* user) {
    Lookup result;
    if (!open_file(user_file, "/etc/passwd", &result)) return result;
    PasswdLine line{};
    NextLine next;
    while ((next = read_passwd(user_file, &line)) == NextLine::entry && !match(line)) {}
    if (next == NextLine::entry) *user = {line.name, line.uid, line.gid, line.home};
    return close_file(user_file, next);
}

Lookup user_in_file(const char* name, UserEntry* user) {
    Lookup result;
    if (!open_file(user_file, "/etc/passwd", &result)) return result;
    PasswdLine line{};
    const NextLine next = find_passwd_named(user_file, name, &line);
    if (next == NextLine::entry) *user = {line.name, line.uid, line.gid, line.home};
    return close_file(user_file, next);
}

// The names in one pass for as many as there is room for; a short of
// memory only makes the passes more, each for the next names in order.
constexpr size_t names_per_small_pass = 16;

// One pass for NAMES[0, COUNT): found, or the answer for the first name
// that has no entry or could not be looked up.
Lookup names_in_one_pass(const char* const* names, size_t count, size_t* table, gid_t* gids,
                         bool* found, size_t* first) {
    Lookup result;
    if (!open_file(group_file, "/etc/group", &result)) {
        *first = 0;
        return result;
    }
    const NextLine next = find_groups_named(group_file, names, count, table, gids, found);
    close_account_file(group_file);
    for (size_t i = 0; i < count; ++i)
        if (!found[i]) {
            *first = i;
            return next == NextLine::failed ? failed_for(group_file) : Lookup::none;
        }
    return Lookup::found;
}

Lookup groups_in_file(const char* const* names, size_t count, gid_t* gids, size_t* first) {
    size_t small_table[2 * names_per_small_pass];
    bool small_found[names_per_small_pass];
    // A list too long for its table's size to be counted is read in small
    // passes too.
    const bool countable = count <= SIZE_MAX / (4 * sizeof(size_t));
    size_t* table =
        countable ? static_cast<size_t*>(malloc(sizeof(size_t) * name_table_size(count))) : nullptr;
    bool* found = countable ? static_cast<bool*>(malloc(sizeof(bool) * count)) : nullptr;
    size_t per_pass = count;
    if (!table || !found || count <= names_per_small_pass) {
        free(table);
        free(found);
        table = small_table;
        found = small_found;
        per_pass = names_per_small_pass;
    }
    Lookup result = Lookup::found;
    for (size_t done = 0; done < count && result == Lookup::found; done += per_pass) {
        const size_t now = count - done < per_pass ? count - done : per_pass;
        result = names_in_one_pass(names + done, now, table, gids + done, found, first);
        if (result != Lookup::found) *first += done;
    }
    if (table != small_table) {
        free(table);
        free(found);
    }
    return result;
}

template <typename Match>
Lookup find_in_group(Match match, GroupEntry* group) {
    Lookup result;
    if (!open_file(group_file, "/etc/group", &result)) return result;
    GroupLine line{};
    NextLine next;
    while ((next = read_group(group_file, &line)) == NextLine::entry && !match(line)) {}
    if (next == NextLine::entry) *group = {line.name, line.gid};
    return close_file(group_file, next);
}

// A root without a group file has nothing to walk: the walk is complete.
Lookup walk_group_file(void (*visit)(void*, const GroupEntry&), void* context) {
    Lookup result;
    if (!open_file(group_file, "/etc/group", &result))
        return result == Lookup::none ? Lookup::found : result;
    GroupLine line{};
    NextLine next;
    while ((next = read_group(group_file, &line)) == NextLine::entry)
        visit(context, {line.name, line.gid});
    return next == NextLine::end ? close_file(group_file, NextLine::entry)
                                 : close_file(group_file, next);
}

// ---- The C library's services: the GNU C library's only.  musl reads the
// files itself but turns an empty or oversized number into an id (0 among
// them), so the static build reads them with the tool's own parser from
// the start.
#ifdef __GLIBC__

// Where the buffer starts: what glibc suggests for one entry
// (sysconf's _SC_GETPW_R_SIZE_MAX and _SC_GETGR_R_SIZE_MAX), a hint, not
// a limit (a group with a few hundred members is longer).  Asked for, it
// would cost every report the binding of sysconf.
constexpr size_t default_entry_size = 1024;

struct EntryRoom {
    char* data;
    size_t size;
};

EntryRoom user_room, group_room;

bool grow(EntryRoom& room) {
    size_t size = room.size * 2;
    if (room.size == 0) {
        size = default_entry_size;
    } else if (room.size > SIZE_MAX / 2) {
        errno = ERANGE;
        return false;
    }
    char* larger = static_cast<char*>(calloc(size, 1));
    if (!larger) return false;
    free(room.data);
    room = {larger, size};
    return true;
}

// CALL is one of the reentrant lookups; the room grows while an entry does
// not fit.  Not finding an entry is an answer, not an error.
template <typename Record, typename Call>
Lookup library_lookup(EntryRoom& room, Record* record, Call call) {
    if (!room.data && !grow(room)) return Lookup::failed;
    for (;;) {
        Record* found = nullptr;
        const int error = call(record, room.data, room.size, &found);
        if (error == ERANGE && grow(room)) continue;
        if (error != 0) {
            errno = error;
            return Lookup::failed;
        }
        return found ? Lookup::found : Lookup::none;
    }
}

passwd user_record;
group group_record;

Lookup library_user(Lookup result, UserEntry* user) {
    if (result == Lookup::found)
        *user = {user_record.pw_name, user_record.pw_uid, user_record.pw_gid, user_record.pw_dir};
    return result;
}

Lookup library_group(Lookup result, GroupEntry* group) {
    if (result == Lookup::found) *group = {group_record.gr_name, group_record.gr_gid};
    return result;
}

// getgrent_r says ENOENT at the end of the database, and also when the
// database could not be opened: a walk that met no entry cannot tell the
// two apart.
Lookup walk_library_groups(void (*visit)(void*, const GroupEntry&), void* context) {
    if (!group_room.data && !grow(group_room)) return Lookup::failed;
    setgrent();
    int error;
    bool any = false;
    for (;;) {
        struct group* found = nullptr;
        error = getgrent_r(&group_record, group_room.data, group_room.size, &found);
        if (error == ERANGE && grow(group_room)) continue;
        if (error != 0 || !found) break;
        any = true;
        visit(context, {found->gr_name, found->gr_gid});
    }
    endgrent();
    if (error != 0 && error != ENOENT) {
        errno = error;
        return Lookup::failed;
    }
    return any ? Lookup::found : Lookup::none;
}

// Room that holds the groups of nearly every user, so that the database is
// walked once; the list is asked for again, in the room it says it needs,
// only when it did not fit (or grew in between).
constexpr int first_group_room = 256;

Lookup library_user_groups(const char* name, gid_t gid, gid_t** list, size_t* count) {
    errno = 0;
    int room = first_group_room;
    gid_t* groups = static_cast<gid_t*>(malloc(sizeof(gid_t) * static_cast<size_t>(room)));
    for (int attempt = 0; groups && attempt < 8; ++attempt) {
        int found = room;
        if (getgrouplist(name, gid, groups, &found) >= 0 && found > 0) {
            *list = groups;
            *count = static_cast<size_t>(found);
            return Lookup::found;
        }
        if (found <= room) break;
        room = found;
        gid_t* larger =
            static_cast<gid_t*>(realloc(groups, sizeof(gid_t) * static_cast<size_t>(room)));
        if (!larger) break;
        groups = larger;
    }
    free(groups);
    // The C library sets no error number when the list simply did not fit.
    if (errno == 0) errno = ERANGE;
    return Lookup::failed;
}

Lookup library_user_by_name(const char* name, UserEntry* user) {
    return library_user(library_lookup(user_room, &user_record,
                                       [name](passwd* r, char* b, size_t s, passwd** f) {
                                           return getpwnam_r(name, r, b, s, f);
                                       }),
                        user);
}

Lookup library_user_by_id(uid_t uid, UserEntry* user) {
    return library_user(library_lookup(user_room, &user_record,
                                       [uid](passwd* r, char* b, size_t s, passwd** f) {
                                           return getpwuid_r(uid, r, b, s, f);
                                       }),
                        user);
}

Lookup library_group_by_name(const char* name, GroupEntry* entry) {
    return library_group(
        library_lookup(group_room, &group_record,
                       [name](struct group* r, char* b, size_t s, struct group** f) {
                           return getgrnam_r(name, r, b, s, f);
                       }),
        entry);
}

Lookup library_group_by_id(gid_t gid, GroupEntry* entry) {
    return library_group(
        library_lookup(group_room, &group_record,
                       [gid](struct group* r, char* b, size_t s, struct group** f) {
                           return getgrgid_r(gid, r, b, s, f);
                       }),
        entry);
}

bool reserve_library_room() {
    return (user_room.data || grow(user_room)) && (group_room.data || grow(group_room));
}

// Read from nsswitch.conf: every group line must name enumerating
// services only.  Without the file the C library's defaults apply, which
// this does not guess at.
bool configured_sources_enumerate() {
    AccountFile file;
    if (!open_account_file(file, "/etc/nsswitch.conf")) return false;
    bool any = false, all = true;
    char* line;
    size_t length;
    NextText next;
    while ((next = read_line(file, &line, &length)) == NextText::line) {
        const GroupSources sources = read_group_sources(line);
        if (sources == GroupSources::other_line) continue;
        any = true;
        all = all && sources == GroupSources::all_enumerate;
    }
    close_account_file(file);
    free(file.data);
    return any && all && next == NextText::end;
}
#endif

// ---- The groups of a user, from the group file.

struct MemberList {
    gid_t* ids;
    size_t count, room;
};

int by_id(const void* a, const void* b) {
    const gid_t x = *static_cast<const gid_t*>(a), y = *static_cast<const gid_t*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

bool append(MemberList& list, gid_t gid) {
    if (list.count == list.room) {
        const size_t room = list.room ? list.room * 2 : 32;
        gid_t* larger = static_cast<gid_t*>(realloc(list.ids, sizeof(gid_t) * room));
        if (!larger) return false;
        list.ids = larger;
        list.room = room;
    }
    list.ids[list.count++] = gid;
    return true;
}

// Sorted, so that each id is kept once however many entries give it.
void keep_each_once(MemberList& list) {
    if (list.count < 2) return;
    qsort(list.ids, list.count, sizeof(gid_t), by_id);
    size_t kept = 1;
    for (size_t i = 1; i < list.count; ++i)
        if (list.ids[i] != list.ids[kept - 1]) list.ids[kept++] = list.ids[i];
    list.count = kept;
}

Lookup groups_in_file(const char* name, MemberList& list) {
    Lookup result;
    if (!open_file(group_file, "/etc/group", &result))
        return result == Lookup::none ? Lookup::found : result;
    GroupLine line{};
    NextLine next;
    while ((next = find_group_listing(group_file, name, &line)) == NextLine::entry)
        if (!append(list, line.gid)) {
            close_account_file(group_file);
            errno = ENOMEM;
            return answer_of(Lookup::failed);
        }
    return close_file(group_file, next == NextLine::end ? NextLine::entry : next);
}

Lookup list_user_groups(const char* name, gid_t gid, MemberList& members) {
#ifdef __GLIBC__
    if (!root_changed) {
        const Lookup result = library_user_groups(name, gid, &members.ids, &members.count);
        members.room = members.count;
        return answer_of(result);
    }
#endif
    if (append(members, gid)) return groups_in_file(name, members);
    errno = ENOMEM;
    return answer_of(Lookup::failed);
}

}  // namespace

void accounts_after_root_change() { root_changed = true; }

bool reserve_lookup_room() {
#ifdef __GLIBC__
    if (!root_changed) return reserve_library_room();
#endif
    return true;
}

Lookup user_by_name(const char* name, UserEntry* user) {
    if (*name == '\0') return Lookup::none;
#ifdef __GLIBC__
    if (!root_changed) return answer_of(library_user_by_name(name, user));
#endif
    return user_in_file(name, user);
}

Lookup user_by_id(uid_t uid, UserEntry* user) {
#ifdef __GLIBC__
    if (!root_changed) return answer_of(library_user_by_id(uid, user));
#endif
    return find_in_passwd([uid](const PasswdLine& line) { return line.uid == uid; }, user);
}

Lookup group_by_name(const char* name, GroupEntry* group) {
    if (*name == '\0') return Lookup::none;
#ifdef __GLIBC__
    if (!root_changed) return answer_of(library_group_by_name(name, group));
#endif
    size_t first;
    const Lookup result = groups_in_file(&name, 1, &group->gid, &first);
    if (result == Lookup::found) group->name = name;
    return result;
}

Lookup groups_by_names(const char* const* names, size_t count, gid_t* gids, size_t* first) {
    // An empty name is no one's: whatever comes after it in the list,
    // it decides the answer if nothing before it does.
    size_t asked = count;
    for (size_t i = 0; i < count; ++i)
        if (*names[i] == '\0') {
            asked = i;
            break;
        }
#ifdef __GLIBC__
    if (!root_changed) {
        for (size_t i = 0; i < asked; ++i) {
            GroupEntry entry{};
            const Lookup result = answer_of(library_group_by_name(names[i], &entry));
            if (result != Lookup::found) {
                *first = i;
                return result;
            }
            gids[i] = entry.gid;
        }
        *first = asked;
        return asked == count ? Lookup::found : Lookup::none;
    }
#endif
    const Lookup result = groups_in_file(names, asked, gids, first);
    if (result != Lookup::found) return result;
    *first = asked;
    return asked == count ? Lookup::found : Lookup::none;
}

Lookup group_by_id(gid_t gid, GroupEntry* group) {
#ifdef __GLIBC__
    if (!root_changed) return answer_of(library_group_by_id(gid, group));
#endif
    return find_in_group([gid](const GroupLine& line) { return line.gid == gid; }, group);
}

Lookup walk_groups(void (*visit)(void* context, const GroupEntry& group), void* context) {
#ifdef __GLIBC__
    if (!root_changed) return answer_of(walk_library_groups(visit, context));
#endif
    return walk_group_file(visit, context);
}

// The tool's own reading of the files sees every entry in one walk.  The
// C library's configuration describes this process only in the root it
// started in, which is also the only root the C library is asked in: the
// file is read at the first walk before any root change, never after one.
bool walk_sees_every_group() {
#ifdef __GLIBC__
    // -1 until the configuration has been read.
    static int answer = -1;
    if (!root_changed) {
        if (answer < 0) answer = configured_sources_enumerate() ? 1 : 0;
        return answer == 1;
    }
#endif
    return true;
}

const char* lookup_failure() {
    static char text[96];
    const char* const path = last_failure.path;
    switch (last_failure.fault) {
        case FileFault::not_regular:
            snprintf(text, sizeof text, "%s is not a regular file", path);
            return text;
        case FileFault::line_too_long:
            snprintf(text, sizeof text, "%s has a line longer than %zu MiB", path,
                     longest_line >> 20);
            return text;
        case FileFault::too_large:
            snprintf(text, sizeof text, "%s is larger than %zu MiB", path, largest_file >> 20);
            return text;
        case FileFault::none:
        case FileFault::system:
            break;
    }
    return strerror(last_failure.error);
}

Lookup user_groups(const char* name, gid_t gid, gid_t** list, size_t* count) {
    MemberList members{nullptr, 0, 0};
    if (list_user_groups(name, gid, members) == Lookup::failed) {
        free(members.ids);
        return Lookup::failed;
    }
    // The GNU C library lists an id twice when two entries give it.
    keep_each_once(members);
    *list = members.ids;
    *count = members.count;
    return Lookup::found;
}
