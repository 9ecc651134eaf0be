// User and group ids.  Each call raises the one capability it needs when it
// is permitted and puts the effective flag back afterwards.
#include <errno.h>
#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "kernel_names.h"
#include "velquor_internal.h"

namespace {

// To setresuid and setresgid, -1 means "leave this id as it is": a request
// for id 4294967295 would succeed without changing anything.
bool is_unchanged_id(unsigned id) { return id == static_cast<unsigned>(-1); }

// Whether setresuid to uid would empty the permitted flag without
// keep-caps: the kernel's fixup applies when one of the user ids is 0 now
// and none will be, unless the no-setuid-fixup securebit is set; and only a
// non-empty permitted flag has anything to lose.  A state that cannot be
// read counts as needing it.
bool keep_caps_needed(uid_t uid) {
    if (uid == 0) return false;
    const int bits = cap_get_secbits();
    if (bits >= 0 && (bits & SECBIT_NO_SETUID_FIXUP) != 0) return false;
    uid_t real = 0, effective = 0, saved = 0;
    if (getresuid(&real, &effective, &saved) == 0 && real != 0 && effective != 0 && saved != 0)
        return false;
    vq_caps caps;
    return vq_capget(&caps) != 0 || caps.prm != 0;
}

}  // namespace

int cap_setuid(uid_t uid) {
    if (is_unchanged_id(uid)) {
        errno = EINVAL;
        return -1;
    }
    const int keep = prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0);
    if (keep < 0) return -1;
    // Keep-caps makes the permitted and inheritable flags survive the move
    // away from uid 0.  The kernel still empties the ambient vector on that
    // move unless the no-setuid-fixup securebit is set, and it empties the
    // effective flag, which is raised again below.  A locked keep-caps bit
    // refuses the change; where the flags then would not survive, the call
    // fails before any id has changed.
    bool raised_keep = false;
    if (keep == 0) {
        raised_keep = prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) == 0;
        const int refused = errno;
        if (!raised_keep && keep_caps_needed(uid)) {
            errno = refused;
            return -1;
        }
    }
    uint64_t saved;
    const bool effective_raised = vq_raise_effective(vq_cap_setuid, &saved) == 0;
    int r = effective_raised ? setresuid(uid, uid, uid) : -1;
    const int saved_errno = errno;
    if (raised_keep) (void)prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    errno = saved_errno;
    if (effective_raised && vq_restore_effective(saved) != 0) r = -1;
    return r;
}

int cap_setgroups(gid_t gid, size_t ngroups, const gid_t groups[]) {
    if (is_unchanged_id(gid) || (ngroups > 0 && groups == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    uint64_t saved;
    if (vq_raise_effective(vq_cap_setgid, &saved) != 0) return -1;
    int r = setresgid(gid, gid, gid);
    if (r == 0) r = setgroups(ngroups, groups);
    if (vq_restore_effective(saved) != 0) r = -1;
    return r;
}
