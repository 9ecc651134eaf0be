// Who the process is: user id, group id, supplementary groups, or all of
// them at once from the user database.
#include <errno.h>
#include <grp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "accounts.h"
#include "base.h"
#include "caplib.h"
#include "credentials.h"
#include "snapshot.h"

namespace {

// A lookup that could not read the database says so, and why: the name
// may well exist.  "not known" is for a database read to its end.
void refuse_for_group(RunState& state, const char* name, Lookup result) {
    // A copy: the list's commas come back into the text once it is refused.
    state.read.user = strdup(name);
    state.read.lookup = result == Lookup::none ? 0 : -1;
    if (result == Lookup::failed)
        refuse(state, "Unable to look up group [%s]: %s\n", name, lookup_failure());
    // A database read to its end refused nothing: no error number.
    if (result == Lookup::none) {
        errno = 0;
        refuse(state, "Failed to identify gid for group [%s]\n", name);
    }
}

// The names of a --groups= list, looked up together once the list is read
// as far as it is taken: the group file is read once for all of them, and
// the first name in the list that has no entry decides the message, as if
// each had been looked up in turn.
struct GroupNames {
    const char** names;
    gid_t* gids;
    long* places;
    size_t count;
};

// Room for as many names as the list may hold items, made at its first
// name.  Out of line, so that the loop over a list of ids stays as tight
// as it was.
[[gnu::noinline]] void add_name(GroupNames& pending, const char* name, long place, long max) {
    if (!pending.names) {
        const size_t most = static_cast<size_t>(max);
        pending.names = static_cast<const char**>(calloc(most, sizeof(const char*)));
        pending.gids = static_cast<gid_t*>(calloc(most, sizeof(gid_t)));
        pending.places = static_cast<long*>(calloc(most, sizeof(long)));
        if (!pending.names || !pending.gids || !pending.places) fail("No memory for gid list\n");
    }
    pending.names[pending.count] = name;
    pending.places[pending.count++] = place;
}

void release_names(GroupNames& pending) {
    free(pending.names);
    free(pending.gids);
    free(pending.places);
    pending = {};
}

// False when a name is refused.
bool resolve_names(RunState& state, GroupNames& pending, gid_t* ids) {
    if (pending.count == 0) return true;
    size_t first = 0;
    const Lookup result = groups_by_names(pending.names, pending.count, pending.gids, &first);
    if (result != Lookup::found) {
        refuse_for_group(state, pending.names[first], result);
        release_names(pending);
        return false;
    }
    for (size_t i = 0; i < pending.count; ++i) ids[pending.places[i]] = pending.gids[i];
    release_names(pending);
    return true;
}

// The entry of name, recorded; false when it is refused.
bool lookup_user(RunState& state, const char* name, UserEntry* entry) {
    const Lookup result = user_by_name(name, entry);
    state.read.user = name;
    state.read.lookup = result == Lookup::found ? 1 : result == Lookup::none ? 0 : -1;
    state.read.uid = entry->uid;
    state.read.gid = entry->gid;
    if (result == Lookup::failed)
        refuse(state, "Unable to look up user [%s]: %s\n", name, lookup_failure());
    if (result == Lookup::none) {
        errno = 0;
        refuse(state, "User [%s] not known\n", name);
    }
    return result == Lookup::found;
}

// The commas that splitting the list made terminators, back in the text:
// a refusal shows the command whole.
void rejoin_items(char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\0') text[i] = ',';
}

void set_only(const char* name, const char* value, const char* failure) {
    if (!set_only_entry(name, value)) fail_perror(failure);
}

}  // namespace

void cmd_uid(RunState& state, const Arg& arg) {
    unsigned uid = 0;
    if (!read_number(state, arg.value, "invalid --uid value", &uid)) return;
    if (setuid(uid) < 0) refuse(state, "Failed to set uid=%u: %s\n", uid, strerror(errno));
}

void cmd_cap_uid(RunState& state, const Arg& arg) {
    unsigned uid = 0;
    if (!read_number(state, arg.value, "invalid --cap-uid value", &uid)) return;
    if (cap_setuid(uid) < 0) refuse(state, "Failed to cap_setuid(%u): %s\n", uid, strerror(errno));
}

void cmd_gid(RunState& state, const Arg& arg) {
    unsigned gid = 0;
    if (!read_number(state, arg.value, "invalid --gid value", &gid)) return;
    if (setgid(gid) < 0) refuse(state, "Failed to set gid=%u: %s\n", gid, strerror(errno));
}

// Reads the whole list first; the supplementary groups change only in the
// final setgroups, so a bad item leaves them as they were.
void cmd_groups(RunState& state, const Arg& arg) {
    if (!reserve_lookup_room()) fail("No memory for [%s] operation\n", arg.text);
    const size_t length = strlen(arg.value);

    const long max = require_sysconf(_SC_NGROUPS_MAX);
    gid_t* ids = static_cast<gid_t*>(calloc(static_cast<size_t>(max), sizeof(gid_t)));
    if (!ids) fail("No memory for gid list\n");

    GroupNames pending{};
    long count = 0;
    for_each_item(arg.value, [&](char* item) {
        if (state.refusal.due) return;
        if (count == max) {
            if (resolve_names(state, pending, ids)) {
                errno = 0;
                refuse(state, "Too many groups specified (%d)\n", static_cast<int>(count));
            }
            return;
        }
        if (!group_item_id(item, &ids[count])) add_name(pending, item, count, max);
        ++count;
    });
    if (!state.refusal.due) resolve_names(state, pending, ids);
    state.read.groups = ids;
    state.read.group_count = count;
    if (!state.refusal.due && setgroups(static_cast<size_t>(count), ids) != 0)
        refuse(state, "Failed to setgroups.\n");
    if (state.refusal.due) return rejoin_items(arg.value, length);
    free(ids);
    state.read.groups = nullptr;
}

void cmd_user(RunState& state, const Arg& arg) {
    const char* name = arg.value;
    if (!reserve_lookup_room()) fail("No memory for [%s] operation\n", arg.text);
    UserEntry entry{};
    if (!lookup_user(state, name, &entry)) return;
    const uid_t uid = entry.uid;
    const gid_t gid = entry.gid;

    gid_t* groups = nullptr;
    size_t count = 0;
    // The perror form, with the file's fault where there is no error number.
    if (user_groups(name, gid, &groups, &count) != Lookup::found)
        fail("Unable to get group list for user: %s\n", lookup_failure());

    // Groups and group ids first, while the user id still has the right
    // to set them; the user id last.
    const bool groups_set = cap_setgroups(gid, count, groups) == 0;
    if (!groups_set) refuse_perror(state, "Unable to set group list for user");
    free(groups);
    if (!groups_set) return;
    if (cap_setuid(uid) < 0)
        return refuse(state, "Failed to set uid=%u(user=%s): %s\n", uid, name, strerror(errno));

    if (!state.noenv) {
        set_only("HOME", entry.home, "unable to set HOME");
        set_only("USER", name, "unable to set USER");
    }
}

namespace {

// Real ids only: a process that is root by its effective id alone fails.
// An id the user namespace does not map is no id at all.  Another
// process's ids are those of this process's namespace, as the kernel
// translates them: the same map tells an unmapped one.
template <typename Uid>
void is_uid(RunState& state, const Arg& arg, Uid uid) {
    unsigned want = 0;
    if (!read_number(state, arg.value, "invalid --is-uid value", &want)) return;
    const uid_t got = uid();
    if (got != want || uid_unmapped(got))
        refuse(state, "uid: got=%d, want=%d\n", static_cast<int>(got), static_cast<int>(want));
}

template <typename Gid>
void is_gid(RunState& state, const Arg& arg, Gid gid) {
    unsigned want = 0;
    if (!read_number(state, arg.value, "invalid --is-gid value", &want)) return;
    const gid_t got = gid();
    if (got != want || gid_unmapped(got))
        refuse(state, "gid: got=%d, want=%d\n", static_cast<int>(got), static_cast<int>(want));
}

}  // namespace

void cmd_is_uid(RunState& state, const Arg& arg) {
    is_uid(state, arg, [] { return getuid(); });
}

void cmd_is_uid_of(RunState& state, const Arg& arg) {
    is_uid(state, arg, [&] { return state.subject_state->uid[0]; });
}

void cmd_is_gid(RunState& state, const Arg& arg) {
    is_gid(state, arg, [] { return getgid(); });
}

void cmd_is_gid_of(RunState& state, const Arg& arg) {
    is_gid(state, arg, [&] { return state.subject_state->gid[0]; });
}
