// The process state read back from the kernel, for the reasons of a refusal
// and for the trace.
#ifndef KELRUN_STATE_SNAPSHOT_H
#define KELRUN_STATE_SNAPSHOT_H

#include <linux/stat.h>
#include <stdint.h>
#include <sys/types.h>

#include "caplib.h"

struct Snapshot {
    bool caps_read;
    uint64_t effective, permitted, inheritable;
    uint64_t bounding;       // raised capabilities the kernel knows
    uint64_t known;          // every capability the kernel knows
    bool ambient_supported;  // false on kernels without the vector
    uint64_t ambient;
    // Every probe of the vector answered, or the kernel has none; false
    // when one was refused otherwise (a filter's EPERM, say).
    bool ambient_read;
    int securebits;  // -1 when the kernel does not say
    int keep_caps;   // -1 when the kernel does not say
    int no_new_privs;
    uid_t uid[3];  // real, effective, saved
    gid_t gid[3];
    int group_count;  // -1 when unread
    gid_t* groups;    // sorted, owned
    bool root_read;
    unsigned root_major, root_minor;  // the root directory's device
    uint64_t root_inode;
};

// Reads the state now; the error number is left as it was.
void take_snapshot(Snapshot& shot);
void release_snapshot(Snapshot& shot);

// Reads the state of process pid as the kernel shows it to this one, or
// ends the run with what kept it unread.  What the kernel does not show of
// another process stays unread: its securebits and keep-caps (-1) and its
// root directory.  With process, what was read is left there too, the
// groups aside (the snapshot owns them); its audit_facts asks for those.
void take_process_snapshot(pid_t pid, Snapshot& shot, ProcessState* process = nullptr);

#endif
