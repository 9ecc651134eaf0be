// Who the process is: user id, group id, supplementary groups, or all of
// them at once from the user database.
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base.h"
#include "caplib.h"
#include "credentials.h"

namespace {

// What the system suggests for one database entry is a hint, not a limit
// (a group with a few hundred members is longer), and some C libraries give
// none: it is only where the buffer starts.
constexpr size_t default_entry_size = 1024;

size_t entry_size_hint(int name) {
    const long hint = sysconf(name);
    return hint > 0 ? static_cast<size_t>(hint) : default_entry_size;
}

// A zero-filled scratch buffer for database lookups that grows when an
// entry does not fit.
struct EntryBuffer {
    char* data;
    size_t size;
};

EntryBuffer new_entry_buffer(int hint_name, const char* operation) {
    const size_t size = entry_size_hint(hint_name);
    char* data = static_cast<char*>(calloc(size, 1));
    if (!data) fail("No memory for [%s] operation\n", operation);
    return {data, size};
}

// False when the buffer cannot grow any further.
bool grow_entry_buffer(EntryBuffer& buffer) {
    if (buffer.size > SIZE_MAX / 2) return false;
    char* larger = static_cast<char*>(calloc(buffer.size * 2, 1));
    if (!larger) return false;
    free(buffer.data);
    buffer = {larger, buffer.size * 2};
    return true;
}

// The user's groups as many as there are: the first call reports how many,
// and the list is asked for again should it have grown in between.
gid_t* user_groups(const char* name, gid_t gid, int* count) {
    errno = 0;
    int room = 0;
    gid_t* groups = nullptr;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int found = room;
        if (getgrouplist(name, gid, groups, &found) >= 0 && found > 0) {
            *count = found;
            return groups;
        }
        if (found <= room) break;
        room = found;
        gid_t* larger =
            static_cast<gid_t*>(realloc(groups, sizeof(gid_t) * static_cast<size_t>(room)));
        if (!larger) break;
        groups = larger;
    }
    // The C library sets no error number when the list simply did not fit.
    if (errno == 0) errno = ERANGE;
    fail_perror("Unable to get group list for user");
}

gid_t lookup_group(const char* name, EntryBuffer& buffer) {
    group entry{};
    group* found = nullptr;
    int error;
    while ((error = getgrnam_r(name, &entry, buffer.data, buffer.size, &found)) == ERANGE)
        if (!grow_entry_buffer(buffer)) break;
    if (error != 0 || found == nullptr) fail("Failed to identify gid for group [%s]\n", name);
    return found->gr_gid;
}

const passwd* lookup_user(const char* name, passwd* entry, EntryBuffer& buffer) {
    passwd* found = nullptr;
    int error;
    while ((error = getpwnam_r(name, entry, buffer.data, buffer.size, &found)) == ERANGE)
        if (!grow_entry_buffer(buffer)) break;
    if (error != 0 || found == nullptr) fail("User [%s] not known\n", name);
    return found;
}

// Sets NAME to VALUE as the only entry of that name: setenv replaces only
// the first of several, and the started program may read any of them.
void set_only(const char* name, const char* value, const char* failure) {
    while (getenv(name) != nullptr)
        if (unsetenv(name) != 0) fail_perror(failure);
    if (setenv(name, value, 1) != 0) fail_perror(failure);
}

}  // namespace

void cmd_uid(RunState&, const Arg& arg) {
    const unsigned uid = parse_nonneg(arg.value, "invalid --uid value");
    if (setuid(uid) < 0) fail("Failed to set uid=%u: %s\n", uid, strerror(errno));
}

void cmd_cap_uid(RunState&, const Arg& arg) {
    const unsigned uid = parse_nonneg(arg.value, "invalid --cap-uid value");
    if (cap_setuid(uid) < 0) fail("Failed to cap_setuid(%u): %s\n", uid, strerror(errno));
}

void cmd_gid(RunState&, const Arg& arg) {
    const unsigned gid = parse_nonneg(arg.value, "invalid --gid value");
    if (setgid(gid) < 0) fail("Failed to set gid=%u: %s\n", gid, strerror(errno));
}

// Reads the whole list first; the supplementary groups change only in the
// final setgroups, so a bad item leaves them as they were.
void cmd_groups(RunState&, const Arg& arg) {
    EntryBuffer buffer = new_entry_buffer(_SC_GETGR_R_SIZE_MAX, arg.text);

    const long max = require_sysconf(_SC_NGROUPS_MAX);
    gid_t* ids = static_cast<gid_t*>(calloc(static_cast<size_t>(max), sizeof(gid_t)));
    if (!ids) fail("No memory for gid list\n");

    long count = 0;
    for_each_item(arg.value, [&](char* item) {
        if (count == max) fail("Too many groups specified (%d)\n", static_cast<int>(count));
        if (item[0] >= '0' && item[0] <= '9')
            ids[count] = read_saturated(item);
        else
            ids[count] = lookup_group(item, buffer);
        ++count;
    });
    free(buffer.data);

    if (setgroups(static_cast<size_t>(count), ids) != 0) fail("Failed to setgroups.\n");
    free(ids);
}

void cmd_user(RunState& state, const Arg& arg) {
    const char* name = arg.value;
    EntryBuffer buffer = new_entry_buffer(_SC_GETPW_R_SIZE_MAX, arg.text);
    passwd record{};
    const passwd* entry = lookup_user(name, &record, buffer);
    const uid_t uid = entry->pw_uid;
    const gid_t gid = entry->pw_gid;

    int count = 0;
    gid_t* groups = user_groups(name, gid, &count);

    // Groups and group ids first, while the user id still has the right
    // to set them; the user id last.
    if (cap_setgroups(gid, static_cast<size_t>(count), groups) != 0)
        fail_perror("Unable to set group list for user");
    free(groups);
    if (cap_setuid(uid) < 0)
        fail("Failed to set uid=%u(user=%s): %s\n", uid, name, strerror(errno));

    if (!state.noenv) {
        set_only("HOME", entry->pw_dir, "unable to set HOME");
        set_only("USER", name, "unable to set USER");
    }
    free(buffer.data);
}

// Real ids only: a process that is root by its effective id alone fails.
// An id the user namespace does not map is no id at all.
void cmd_is_uid(RunState&, const Arg& arg) {
    const unsigned want = parse_nonneg(arg.value, "invalid --is-uid value");
    const uid_t got = getuid();
    if (got != want || uid_unmapped(got))
        fail("uid: got=%d, want=%d\n", static_cast<int>(got), static_cast<int>(want));
}

void cmd_is_gid(RunState&, const Arg& arg) {
    const unsigned want = parse_nonneg(arg.value, "invalid --is-gid value");
    const gid_t got = getgid();
    if (got != want || gid_unmapped(got))
        fail("gid: got=%d, want=%d\n", static_cast<int>(got), static_cast<int>(want));
}
