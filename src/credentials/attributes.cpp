// Per-process security switches that are not capability sets: keep-caps,
// securebits, no-new-privs and the root directory.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "accounts.h"
#include "base.h"
#include "caplib.h"
#include "credentials.h"
#include "snapshot.h"

void cmd_keep(RunState& state, const Arg& arg) {
    unsigned keep = 0;
    if (!read_number(state, arg.value, "invalid --keep value", &keep)) return;
    if (prctl(PR_SET_KEEPCAPS, static_cast<unsigned long>(keep), 0UL, 0UL, 0UL) < 0)
        refuse(state, "prctl(PR_SET_KEEPCAPS, %u) failed: %s\n", keep, strerror(errno));
}

void cmd_secbits(RunState& state, const Arg& arg) {
    unsigned bits = 0;
    if (!read_number(state, arg.value, "invalid --secbits value", &bits)) return;
    if (cap_set_secbits(bits) < 0)
        refuse(state, "failed to set securebits to 0%o/0x%x\n", bits, bits);
}

void cmd_no_new_privs(RunState& state, const Arg&) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL) != 0)
        refuse_perror(state, "unable to set no-new-privs");
}

namespace {

void has_no_new_privs(RunState& state, int flag) {
    if (flag != 1) {
        errno = 0;
        refuse(state, "no-new-privs not set\n");
    }
}

}  // namespace

// An error from prctl counts as an unset flag.
void cmd_has_no_new_privs(RunState& state, const Arg&) {
    has_no_new_privs(state, prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0));
}

void cmd_has_no_new_privs_of(RunState& state, const Arg&) {
    has_no_new_privs(state, state.subject_state->no_new_privs);
}

// CAP_SYS_CHROOT is effective only for the chroot itself: the state read
// first is applied again whether or not the chroot worked.  What the tool
// knows of this process from /proc is learned before: afterwards the paths
// are the new root's.
void cmd_chroot(RunState& state, const Arg& arg) {
    const char* path = arg.value;
    state.read.file = path;
    learn_before_root_change();
    CapSetPtr orig(require_proc_caps());
    CapSetPtr raised(cap_dup(orig.get()));
    if (!raised) fail_perror("Unable to duplicate capabilities");
    if (cap_set_flag(raised.get(), CAP_EFFECTIVE, 1, &kelrun_cap_sys_chroot, CAP_SET) != 0)
        fail_perror("unable to select CAP_SET_SYS_CHROOT");
    int result = with_raised(state, raised.get(), orig.get(), "unable to raise CAP_SYS_CHROOT",
                             "unable to lower CAP_SYS_CHROOT", [path] { return chroot(path); });
    if (state.refusal.due) return;
    if (result == 0) accounts_after_root_change();
    // Without the chdir the old working directory would stay reachable
    // outside the new root.
    if (result == 0) result = chdir("/");
    if (result != 0) refuse(state, "Unable to chroot/chdir to [%s]\n", path);
}
