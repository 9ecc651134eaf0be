// Reading the state: one velquor read of the sets, one probe per
// capability for the vectors, prctl for the flags, the ids, the groups and
// the root directory's identity.
#include "snapshot.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "caplib.h"

namespace {

void read_sets(Snapshot& shot) {
    CapSetPtr caps(cap_get_proc());
    shot.caps_read = static_cast<bool>(caps);
    if (!caps) return;
    shot.effective = flag_mask(caps.get(), CAP_EFFECTIVE);
    shot.permitted = flag_mask(caps.get(), CAP_PERMITTED);
    shot.inheritable = flag_mask(caps.get(), CAP_INHERITABLE);
}

void read_vectors(Snapshot& shot) {
    for (int cap = 0; cap < 64; ++cap) {
        const int bound = cap_get_bound(cap);
        if (bound < 0) break;
        shot.known |= cap_bit(cap);
        if (bound > 0) shot.bounding |= cap_bit(cap);
    }
    const int first = cap_get_ambient(0);
    shot.ambient_supported = first >= 0;
    // A kernel without the vector answers EINVAL.
    shot.ambient_read = shot.ambient_supported || errno == EINVAL;
    for (int cap = 0; shot.ambient_supported && cap < 64; ++cap) {
        if (!(shot.known & cap_bit(cap))) continue;
        const int raised = cap_get_ambient(cap);
        if (raised < 0) shot.ambient_read = false;
        if (raised > 0) shot.ambient |= cap_bit(cap);
    }
}

int compare_ids(const void* a, const void* b) {
    const gid_t x = *static_cast<const gid_t*>(a), y = *static_cast<const gid_t*>(b);
    return (x > y) - (x < y);
}

void read_groups(Snapshot& shot) {
    const int count = getgroups(0, nullptr);
    if (count < 0) return;
    shot.groups = static_cast<gid_t*>(malloc(sizeof(gid_t) * static_cast<size_t>(count + 1)));
    if (!shot.groups) return;
    const int read = getgroups(count, shot.groups);
    if (read < 0) return;
    shot.group_count = read;
    qsort(shot.groups, static_cast<size_t>(read), sizeof(gid_t), compare_ids);
}

// getresgid through syscall, which the tool links already, where getresgid
// itself would cost every start one more binding; 32-bit x86 has the call
// for full-width ids under its own number.
void read_gids(gid_t* gid) {
#ifdef SYS_getresgid32
    syscall(SYS_getresgid32, &gid[0], &gid[1], &gid[2]);
#else
    syscall(SYS_getresgid, &gid[0], &gid[1], &gid[2]);
#endif
}

}  // namespace

void take_snapshot(Snapshot& shot) {
    const int error = errno;
    shot = Snapshot{};
    shot.group_count = -1;
    read_sets(shot);
    read_vectors(shot);
    shot.securebits = cap_get_secbits();
    shot.keep_caps = prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0);
    shot.no_new_privs = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
    getresuid(&shot.uid[0], &shot.uid[1], &shot.uid[2]);
    read_gids(shot.gid);
    read_groups(shot);
    struct statx root;
    shot.root_read = file_status("/", &root);
    if (shot.root_read) {
        shot.root_major = root.stx_dev_major;
        shot.root_minor = root.stx_dev_minor;
        shot.root_inode = root.stx_ino;
    }
    errno = error;
}

void release_snapshot(Snapshot& shot) {
    free(shot.groups);
    shot.groups = nullptr;
}
