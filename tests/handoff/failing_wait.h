// A wait that fails: for before_exec, a seccomp filter under which every
// wait4 call with exactly the given options fails with ECHILD, as if the
// child had been reaped behind the caller's back.  Other waits (those of a
// sanitizer's own helpers among them) go through.
#ifndef KELRUN_TESTS_HANDOFF_FAILING_WAIT_H
#define KELRUN_TESTS_HANDOFF_FAILING_WAIT_H

#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "harness/harness.h"

inline void fail_waits_with_options(unsigned options) {
    // Lets an unprivileged caller load the filter too.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(126);
    const sock_filter code[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_wait4, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, options, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ECHILD),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    load_seccomp_filter(code, sizeof code / sizeof code[0]);
}

#endif
