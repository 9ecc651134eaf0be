// The privilege state of another process, as the kernel shows it to this
// one: its capget answer and its /proc/N/status, read while the process is
// pinned by a pidfd.  Never prints: the caller says what went wrong.
#ifndef KELRUN_CAPLIB_PROCESS_STATE_H
#define KELRUN_CAPLIB_PROCESS_STATE_H

#include <stdint.h>
#include <sys/types.h>

// Ids are those of this process's user namespace: the kernel translates
// them for the reader, and shows the overflow id for one it cannot map.
// The securebits and keep-caps of another process are not shown by the
// kernel at all, so the record has no field for them.
struct ProcessState {
    uint64_t effective = 0, permitted = 0, inheritable = 0, bounding = 0, ambient = 0;
    bool has_ambient = false;  // the status file has a CapAmb line
    int no_new_privs = 0;
    int seccomp = 0;  // 0 off, 1 strict, 2 filter
    uid_t uid = 0, euid = 0, suid = 0, fsuid = 0;
    gid_t gid = 0, egid = 0, sgid = 0, fsgid = 0;
    gid_t* groups = nullptr;  // malloc'd, group_count entries
    size_t group_count = 0;
};

enum class ProcessRead {
    ok,
    missing,   // no such process
    exited,    // it ended (or became a zombie) before the read was done
    hidden,    // alive, but /proc does not show it to this user (hidepid)
    refused,   // capget for it was refused; errno says why
    disagree,  // capget and the status file kept telling different sets
    failed,    // the pidfd or the status file failed otherwise; errno says why
};

// Reads process pid into *state (whose groups the caller frees).  errno is
// the reason for refused and unreadable.
ProcessRead read_process_state(pid_t pid, ProcessState* state);

#endif
