// Reading the state: one capget for the sets, one pass of probes over the
// capabilities the kernel knows for the vectors, one prctl for each flag,
// the ids, the groups and the root directory's identity.  The trace reads
// it at every command, so each fact is asked once.
#include "snapshot.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "caplib.h"

namespace {

void read_sets(Snapshot& shot) {
    ProcFlags flags;
    shot.caps_read = read_proc_flags(flags);
    if (!shot.caps_read) return;
    shot.effective = flags.effective;
    shot.permitted = flags.permitted;
    shot.inheritable = flags.inheritable;
}

// Whether the kernel has an ambient vector: 1, 0, or -1 while no probe has
// said (a refused probe says nothing).  A fact of the kernel, asked once.
int ambient_vector = -1;

bool has_ambient_vector() {
    if (ambient_vector < 0) {
        if (cap_get_ambient(0) >= 0)
            ambient_vector = 1;
        else if (errno == EINVAL)
            ambient_vector = 0;
    }
    return ambient_vector == 1;
}

// The count is the kernel's, learned once a run; should the kernel not
// say, the probes find where it ends, as a refused probe ends the walk.
// The kernel keeps no capability ambient that is not both permitted and
// inheritable (capabilities(7)), so only those are asked of the ambient
// vector, all of them when the sets could not be read.  The bounding
// vector is asked whole every time, even after a command that held no
// CAP_SETPCAP to drop from it: entering a new user namespace raises all of
// it, with no capability needed, and which namespace the process is in
// cannot be told without /proc, which a changed root may not have.
void read_vectors(Snapshot& shot) {
    const int count = cap_max_bits();
    const int last = count >= 0 && count < 64 ? count : 64;
    shot.ambient_supported = has_ambient_vector();
    const uint64_t may_be_ambient = !shot.ambient_supported ? 0
                                    : shot.caps_read        ? shot.permitted & shot.inheritable
                                                            : ~uint64_t{0};
    int cap = 0;
    for (; cap < last; ++cap) {
        const int bound = cap_get_bound(cap);
        if (bound < 0) break;
        if (bound > 0) shot.bounding |= cap_bit(cap);
    }
    shot.known = cap < 64 ? (uint64_t{1} << cap) - 1 : ~uint64_t{0};
    // Read when the kernel answered: a vector it has, or none (EINVAL); a
    // refused probe leaves it unread, never empty.
    shot.ambient_read = shot.ambient_supported || ambient_vector == 0;
    for (uint64_t left = may_be_ambient & shot.known; left != 0; left &= left - 1) {
        const int asked = __builtin_ctzll(left);
        const int raised = cap_get_ambient(asked);
        if (raised < 0) shot.ambient_read = false;
        if (raised > 0) shot.ambient |= cap_bit(asked);
    }
}

int read_long_group_list(gid_t** list) {
    const int count = getgroups(0, nullptr);
    if (count < 0) return -1;
    gid_t* ids = static_cast<gid_t*>(malloc(sizeof(gid_t) * static_cast<size_t>(count + 1)));
    if (!ids) return -1;
    const int read = getgroups(count, ids);
    if (read < 0) {
        free(ids);
        return -1;
    }
    *list = ids;
    return read;
}

int compare_ids(const void* a, const void* b) {
    const gid_t x = *static_cast<const gid_t*>(a), y = *static_cast<const gid_t*>(b);
    return (x > y) - (x < y);
}

// The supplementary groups, newly allocated (nothing for none), and their
// count; -1 when unread.  One call into room for a short list, the usual
// case; a count first and a second call only for a longer one.
int read_group_list(gid_t** list) {
    gid_t few[32];
    int count = getgroups(sizeof few / sizeof few[0], few);
    if (count < 0 && errno == EINVAL) return read_long_group_list(list);
    if (count <= 0) return count;
    *list = static_cast<gid_t*>(malloc(sizeof(gid_t) * static_cast<size_t>(count)));
    if (!*list) return -1;
    memcpy(*list, few, sizeof(gid_t) * static_cast<size_t>(count));
    return count;
}

void read_groups(Snapshot& shot) {
    shot.group_count = read_group_list(&shot.groups);
    if (shot.group_count > 1)
        qsort(shot.groups, static_cast<size_t>(shot.group_count), sizeof(gid_t), compare_ids);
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

void take_process_snapshot(pid_t pid, Snapshot& shot, ProcessState* read) {
    ProcessState own;
    ProcessState& process = read ? *read : own;
    read_subject_state(pid, &process);
    shot = Snapshot{};
    shot.caps_read = true;
    shot.effective = process.effective;
    shot.permitted = process.permitted;
    shot.inheritable = process.inheritable;
    // The same kernel, so the same count as this process's.
    const int count = kernel_cap_count();
    shot.known = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << (count > 0 ? count : 0)) - 1;
    shot.bounding = process.bounding & shot.known;
    shot.ambient_supported = process.has_ambient;
    shot.ambient = process.has_ambient ? process.ambient : 0;
    shot.ambient_read = true;
    shot.securebits = -1;
    shot.keep_caps = -1;
    shot.no_new_privs = process.no_new_privs;
    shot.uid[0] = process.uid;
    shot.uid[1] = process.euid;
    shot.uid[2] = process.suid;
    shot.gid[0] = process.gid;
    shot.gid[1] = process.egid;
    shot.gid[2] = process.sgid;
    shot.group_count = static_cast<int>(process.group_count);
    shot.groups = process.groups;
    process.groups = nullptr;
    if (shot.group_count > 1) qsort(shot.groups, process.group_count, sizeof(gid_t), compare_ids);
}

void release_snapshot(Snapshot& shot) {
    free(shot.groups);
    shot.groups = nullptr;
}
