// Reading another process's privilege state.  A pid names whichever
// process holds it now: the process is pinned first (a pidfd), every file
// is opened through one descriptor of its /proc directory, and after the
// reads the pidfd must say the process is still there.  A process that
// still exists still holds its pid, so none of the facts read can be those
// of a process that took the pid over in between.
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "caplib.h"

// The same numbers on every architecture, for C libraries that predate them.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
// The uapi header's flag, the same bit as O_EXCL (Linux 6.9).
#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace {

// Closes a descriptor when its owner goes away.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Whether the pinned process is still there: signal 0 checks without
// sending, and the kernel answers ESRCH only for a process that has
// ended; one this user may not signal (EPERM) is there all the same.
bool still_there(int pidfd) {
    return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno != ESRCH;
}

// The whole of the file name in dir, terminated, in *text (malloc'd); its
// length, or -1 with errno.
long read_whole(int dir, const char* name, char** text) {
    Fd file;
    file.fd = openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file.fd < 0) return -1;
    size_t size = 0, room = 4096;
    char* data = static_cast<char*>(malloc(room));
    if (!data) return -1;
    for (;;) {
        if (room - size < 2) {
            char* more = static_cast<char*>(realloc(data, room * 2));
            if (!more) break;
            data = more;
            room *= 2;
        }
        const ssize_t got = read(file.fd, data + size, room - size - 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        if (got == 0) {
            data[size] = '\0';
            *text = data;
            return static_cast<long>(size);
        }
        size += static_cast<size_t>(got);
    }
    const int error = errno;
    free(data);
    errno = error;
    return -1;
}

// The text after "NAME:" on the line of status that begins with it, or null.
const char* field(const char* status, const char* name) {
    const size_t length = strlen(name);
    for (const char* line = status; *line != '\0';) {
        if (strncmp(line, name, length) == 0 && line[length] == ':') return line + length + 1;
        const char* end = strchr(line, '\n');
        if (!end) break;
        line = end + 1;
    }
    return nullptr;
}

bool read_mask(const char* status, const char* name, uint64_t* mask) {
    const char* at = field(status, name);
    if (!at) return false;
    char* end = nullptr;
    errno = 0;
    *mask = strtoull(at, &end, 16);
    return errno == 0 && end != at && (*end == '\n' || *end == '\0');
}

bool read_int(const char* status, const char* name, int* value) {
    const char* at = field(status, name);
    if (!at) return false;
    char* end = nullptr;
    *value = static_cast<int>(strtol(at, &end, 10));
    return end != at;
}

// "Uid:" and "Gid:" hold the real, effective, saved and filesystem ids.
bool read_ids(const char* status, const char* name, unsigned* ids) {
    const char* at = field(status, name);
    if (!at) return false;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        const unsigned long id = strtoul(at, &end, 10);
        if (end == at || id > 0xffffffffUL) return false;
        ids[i] = static_cast<unsigned>(id);
        at = end;
    }
    return true;
}

bool read_groups(const char* status, ProcessState* state) {
    const char* at = field(status, "Groups");
    if (!at) return false;
    size_t count = 0;
    for (const char* p = at; *p != '\n' && *p != '\0'; ++p)
        if (*p >= '0' && *p <= '9' && (p == at || p[-1] < '0' || p[-1] > '9')) ++count;
    gid_t* list = static_cast<gid_t*>(malloc(sizeof(gid_t) * (count ? count : 1)));
    if (!list) return false;
    for (size_t i = 0; i < count; ++i) {
        char* end = nullptr;
        list[i] = static_cast<gid_t>(strtoul(at, &end, 10));
        at = end;
    }
    state->groups = list;
    state->group_count = count;
    return true;
}

// A zombie ("Z") or a dead task ("X") has exited.
bool exited(const char* status) {
    const char* at = field(status, "State");
    while (at && (*at == ' ' || *at == '\t')) ++at;
    return at && (*at == 'Z' || *at == 'X');
}

ProcessRead parse_status(const char* status, ProcessState* state) {
    if (exited(status)) return ProcessRead::exited;
    unsigned uids[4], gids[4];
    state->has_ambient = read_mask(status, "CapAmb", &state->ambient);
    if (!read_mask(status, "CapInh", &state->inheritable) ||
        !read_mask(status, "CapPrm", &state->permitted) ||
        !read_mask(status, "CapEff", &state->effective) ||
        !read_mask(status, "CapBnd", &state->bounding) ||
        !read_int(status, "NoNewPrivs", &state->no_new_privs) || !read_ids(status, "Uid", uids) ||
        !read_ids(status, "Gid", gids)) {
        errno = EPROTO;
        return ProcessRead::failed;
    }
    // Kernels built without seccomp have no such line.
    if (!read_int(status, "Seccomp", &state->seccomp)) state->seccomp = 0;
    if (!read_int(status, "Seccomp_filters", &state->seccomp_filters)) state->seccomp_filters = -1;
    state->uid = uids[0], state->euid = uids[1], state->suid = uids[2], state->fsuid = uids[3];
    state->gid = gids[0], state->egid = gids[1], state->sgid = gids[2], state->fsgid = gids[3];
    free(state->groups);
    state->groups = nullptr;
    if (!read_groups(status, state)) {
        errno = ENOMEM;
        return ProcessRead::failed;
    }
    return ProcessRead::ok;
}

// What a failed open or read of the process's /proc files means: the
// process is gone, /proc hides it (hidepid), or something else failed.
ProcessRead proc_failure(int pidfd, int error) {
    if (!still_there(pidfd)) return ProcessRead::exited;
    errno = error;
    return error == ENOENT || error == EACCES || error == EPERM ? ProcessRead::hidden
                                                                : ProcessRead::failed;
}

// The three sets through capget, which answers for any process.
ProcessRead read_capget(pid_t pid, int pidfd, uint64_t sets[3]) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, pid};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        const int error = errno;
        if (error == ESRCH || !still_there(pidfd)) return ProcessRead::exited;
        errno = error;
        return ProcessRead::refused;
    }
    sets[0] = data[0].effective | static_cast<uint64_t>(data[1].effective) << 32;
    sets[1] = data[0].permitted | static_cast<uint64_t>(data[1].permitted) << 32;
    sets[2] = data[0].inheritable | static_cast<uint64_t>(data[1].inheritable) << 32;
    return ProcessRead::ok;
}

// One read of both sources; disagree when capget saw other sets than the
// status file, which a process that changes them in between can cause.
ProcessRead read_once(pid_t pid, int pidfd, int dir, ProcessState* state) {
    char* status = nullptr;
    if (read_whole(dir, "status", &status) < 0) return proc_failure(pidfd, errno);
    const ProcessRead parsed = parse_status(status, state);
    free(status);
    if (parsed != ProcessRead::ok) return parsed;
    uint64_t sets[3];
    const ProcessRead got = read_capget(pid, pidfd, sets);
    if (got != ProcessRead::ok) return got;
    if (sets[0] != state->effective || sets[1] != state->permitted || sets[2] != state->inheritable)
        return ProcessRead::disagree;
    return ProcessRead::ok;
}

void read_map(int dir, const char* name, IdMap& map) {
    char* text = nullptr;
    map.ranges = -1;
    if (read_whole(dir, name, &text) < 0) return;
    parse_id_map(text, map);
    free(text);
}

// Whether two names are the same namespace: 1, 0, -1 when one is unread.
int same_file(int dir, const char* name, const char* own) {
    struct stat other, mine;
    if (fstatat(dir, name, &other, 0) != 0 || stat(own, &mine) != 0) return -1;
    return other.st_dev == mine.st_dev && other.st_ino == mine.st_ino;
}

// The audit's facts; a part /proc does not show stays unread, for the
// audit to name.
void read_audit_facts(int dir, ProcessState* state) {
    read_map(dir, "uid_map", state->uid_map);
    read_map(dir, "gid_map", state->gid_map);
    state->same_userns = same_file(dir, "ns/user", "/proc/self/ns/user");
    state->root = openat(dir, "root", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A pidfd for pid, which may name a thread as well as a process: the
// capabilities are each thread's own, and /proc and capget answer for a
// thread's id too.  Kernels that cannot pin a thread refuse the second
// open (EINVAL); one that has no such pid answers ESRCH.
int open_pidfd(pid_t pid) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0 || (errno != ENOENT && errno != EINVAL)) return fd;
    return static_cast<int>(syscall(SYS_pidfd_open, pid, PIDFD_THREAD));
}

}  // namespace

ProcessRead read_process_state(pid_t pid, ProcessState* state) {
    if (pid <= 0) return ProcessRead::missing;
    Fd pidfd;
    pidfd.fd = open_pidfd(pid);
    if (pidfd.fd < 0) return errno == ESRCH ? ProcessRead::missing : ProcessRead::failed;
    char path[32];
    snprintf(path, sizeof path, "/proc/%d", static_cast<int>(pid));
    Fd dir;
    dir.fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) return proc_failure(pidfd.fd, errno);
    // The directory opened may be that of a process that took the pid over
    // just before: the check after the reads rules that out too.
    ProcessRead result = ProcessRead::disagree;
    for (int attempt = 0; attempt < 3 && result == ProcessRead::disagree; ++attempt)
        result = read_once(pid, pidfd.fd, dir.fd, state);
    if (result == ProcessRead::ok && state->audit_facts) read_audit_facts(dir.fd, state);
    if (result == ProcessRead::ok && !still_there(pidfd.fd)) result = ProcessRead::exited;
    if (result != ProcessRead::ok && state->root >= 0) {
        const int error = errno;
        close(state->root);
        state->root = -1;
        errno = error;
    }
    return result;
}

bool read_own_status_number(const char* name, int* value) {
    char* status = nullptr;
    if (read_whole(AT_FDCWD, "/proc/self/status", &status) < 0) return false;
    const bool read = read_int(status, name, value);
    free(status);
    return read;
}

void read_subject_state(pid_t pid, ProcessState* state) {
    const ProcessRead read = read_process_state(pid, state);
    const int error = errno;
    const int id = static_cast<int>(pid);
    switch (read) {
        case ProcessRead::ok:
            return;
        case ProcessRead::missing:
            fail("no process %d\n", id);
        case ProcessRead::exited:
            fail("process %d exited before its state was read\n", id);
        case ProcessRead::hidden:
            fail("process %d is hidden from this user by /proc\n", id);
        case ProcessRead::refused:
            fail("capget refused for process %d: %s\n", id, strerror(error));
        case ProcessRead::disagree:
            fail("capget and /proc/%d/status disagree on its capabilities\n", id);
        case ProcessRead::failed:
            fail("unable to read the state of process %d: %s\n", id, strerror(error));
    }
    fail("unable to read the state of process %d: %s\n", id, strerror(error));
}
