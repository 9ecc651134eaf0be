// Bounding and ambient vectors and the securebits word: one prctl each.
#include <errno.h>
#include <sys/prctl.h>

#include "velquor_internal.h"

namespace {

// Callers run vq_valid_cap first, so a negative cap, which would widen to a huge number, does not
// get here.
unsigned long arg(cap_value_t cap) { return static_cast<unsigned long>(cap); }

}  // namespace

int cap_get_bound(cap_value_t cap) {
    if (!vq_valid_cap(cap)) return -1;
    const int r = prctl(PR_CAPBSET_READ, arg(cap), 0, 0, 0);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The effective flag is left alone here, unlike in cap_set_secbits: without CAP_SETPCAP already
// effective the kernel refuses with EPERM.
int cap_drop_bound(cap_value_t cap) {
    if (!vq_valid_cap(cap)) return -1;
    return prctl(PR_CAPBSET_DROP, arg(cap), 0, 0, 0) < 0 ? -1 : 0;
}

int cap_get_ambient(cap_value_t cap) {
    if (!vq_valid_cap(cap)) return -1;
    const int r = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, arg(cap), 0, 0);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int cap_set_ambient(cap_value_t cap, cap_flag_value_t value) {
    if (!vq_valid_cap(cap)) return -1;
    // Any value but CAP_CLEAR raises; the kernel allows that only for a capability both permitted
    // and inheritable.
    const unsigned long op = value != CAP_CLEAR ? PR_CAP_AMBIENT_RAISE : PR_CAP_AMBIENT_LOWER;
    return prctl(PR_CAP_AMBIENT, op, arg(cap), 0, 0) < 0 ? -1 : 0;
}

int cap_reset_ambient(void) {
    return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) < 0 ? -1 : 0;
}

int cap_get_secbits(void) {
    const int r = prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
    return r < 0 ? -1 : r;
}

int cap_set_secbits(unsigned bits) {
    uint64_t saved;
    if (vq_raise_effective(vq_cap_setpcap, &saved) != 0) return -1;
    const int r = prctl(PR_SET_SECUREBITS, static_cast<unsigned long>(bits), 0, 0, 0) < 0 ? -1 : 0;
    // Runs even when the prctl failed; a successful restore keeps errno, so the caller still sees
    // the prctl's error. If the restore fails, -1 is returned although the new bits may already be
    // in force.
    if (vq_restore_effective(saved) != 0) return -1;
    return r;
}
