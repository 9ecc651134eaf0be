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

constexpr int user_group_capacity = 100;

// A group item that starts with a digit: strtoul in base 0 as far as the
// characters fit, saturated to 32 bits so that a huge number never wraps
// round to a small id.
gid_t read_group_number(const char* item) {
    errno = 0;
    const unsigned long value = strtoul(item, nullptr, 0);
    if (errno == ERANGE || value > UINT32_MAX) return static_cast<gid_t>(UINT32_MAX);
    return static_cast<gid_t>(value);
}

gid_t lookup_group(const char* name, char* buffer, size_t size) {
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(name, &entry, buffer, size, &found) != 0 || found == nullptr)
        fail("Failed to identify gid for group [%s]\n", name);
    return found->gr_gid;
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
    const long size = require_sysconf(_SC_GETGR_R_SIZE_MAX);
    char* buffer = static_cast<char*>(calloc(static_cast<size_t>(size), 1));
    if (!buffer) fail("No memory for [%s] operation\n", arg.text);

    const long max = require_sysconf(_SC_NGROUPS_MAX);
    gid_t* ids = static_cast<gid_t*>(calloc(static_cast<size_t>(max), sizeof(gid_t)));
    if (!ids) fail("No memory for gid list\n");

    long count = 0;
    for_each_item(arg.value, [&](char* item) {
        if (count == max) fail("Too many groups specified (%d)\n", static_cast<int>(count));
        if (item[0] >= '0' && item[0] <= '9')
            ids[count] = read_group_number(item);
        else
            ids[count] = lookup_group(item, buffer, static_cast<size_t>(size));
        ++count;
    });
    free(buffer);

    if (setgroups(static_cast<size_t>(count), ids) != 0) fail("Failed to setgroups.\n");
    free(ids);
}

void cmd_user(RunState& state, const Arg& arg) {
    const char* name = arg.value;
    const passwd* entry = getpwnam(name);
    if (!entry) fail("User [%s] not known\n", name);
    const uid_t uid = entry->pw_uid;
    const gid_t gid = entry->pw_gid;

    gid_t groups[user_group_capacity];
    int count = user_group_capacity;
    if (getgrouplist(name, gid, groups, &count) < 1) {
        // The C library sets no error number when the user simply has more
        // groups than fit; say so rather than print a stale one.
        if (count > user_group_capacity) errno = ERANGE;
        fail_perror("Unable to get group list for user");
    }

    // Groups and group ids first, while the user id still has the right
    // to set them; the user id last.
    if (cap_setgroups(gid, static_cast<size_t>(count), groups) != 0)
        fail_perror("Unable to set group list for user");
    if (cap_setuid(uid) < 0)
        fail("Failed to set uid=%u(user=%s): %s\n", uid, name, strerror(errno));

    if (state.noenv) return;
    if (setenv("HOME", entry->pw_dir, 1) != 0) fail_perror("unable to set HOME");
    if (setenv("USER", name, 1) != 0) fail_perror("unable to set USER");
}
