// The user and group databases, as far as the tool may trust them.  Before
// any root change the dynamic build asks the C library, so that every
// directory service it is configured for answers; after one, and always in
// the static build, the tool reads the root's /etc/passwd and /etc/group
// itself and loads no code.  Every lookup says whether it found an entry,
// found none, or could not tell (lookup_failure says why).
#ifndef KELRUN_ACCOUNTS_ACCOUNTS_H
#define KELRUN_ACCOUNTS_ACCOUNTS_H

#include <stddef.h>
#include <sys/types.h>

enum class Lookup { found, none, failed };

// The texts stay valid until the next lookup in the same database.
struct UserEntry {
    const char* name;
    uid_t uid;
    gid_t gid;
    const char* home;
};

struct GroupEntry {
    const char* name;
    gid_t gid;
};

// The root directory has changed: from now on the databases are the files
// of the new root.  The C library would read the new root's nsswitch.conf
// and load the service modules it names, with every privilege the process
// still holds.
void accounts_after_root_change();

// Room for the first lookups; false when there is no memory for it.
bool reserve_lookup_room();

// An empty name is no one's name and is never looked up.
Lookup user_by_name(const char* name, UserEntry* user);
Lookup user_by_id(uid_t uid, UserEntry* user);
Lookup group_by_name(const char* name, GroupEntry* group);
Lookup group_by_id(gid_t gid, GroupEntry* group);

// The ids of the groups NAMES[0, COUNT) name, each as group_by_name finds
// it, in one pass over the group file where the tool reads it: found when
// every name has an entry, its id in GIDS at the same place; otherwise the
// answer for the first name in list order that has none or could not be
// looked up, its place in *FIRST.
Lookup groups_by_names(const char* const* names, size_t count, gid_t* gids, size_t* first);

// Every group entry in database order, GROUP valid during its call only;
// found when the walk reached the end (a root without a group file has
// nothing to walk), failed when it could not, none when the C library's
// walk met no entry at all: it answers so also for a database it could not
// open.
Lookup walk_groups(void (*visit)(void* context, const GroupEntry& group), void* context);

// True when one walk of the group database sees every group a lookup by id
// could find; decided once per run.
bool walk_sees_every_group();

// Why the last lookup that failed could not tell: the system's error text,
// or what is wrong with a database file ("/etc/group is not a regular
// file").  Valid until the next lookup.
const char* lookup_failure();

// The groups of user NAME whose primary group is GID: GID and each group
// whose member list names the user, every id once, in ascending order.
// The list is allocated; the caller frees it.
Lookup user_groups(const char* name, gid_t gid, gid_t** list, size_t* count);

#endif
