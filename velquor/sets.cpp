// Capability set objects, and reading and writing the process's set.
#include <errno.h>

#include "velquor_internal.h"

namespace {

// The flag becomes an index into set->flag, so a number cast to the enumeration has to be stopped
// here before it reaches the array.
bool valid_flag(cap_flag_t flag) {
    return flag == CAP_EFFECTIVE || flag == CAP_PERMITTED || flag == CAP_INHERITABLE;
}

}  // namespace

// vq_alloc zeroes the object, so a new set starts with no capability raised in any flag.
cap_t cap_init(void) { return static_cast<cap_t>(vq_alloc(VQ_KIND_SET, sizeof(velquor_set))); }

cap_t cap_dup(cap_t set) {
    if (!vq_is(set, VQ_KIND_SET)) return nullptr;
    // vq_take may hand back a released block with its old contents; that is harmless because the
    // whole structure is assigned next.
    cap_t copy = static_cast<cap_t>(vq_take(VQ_KIND_SET, sizeof(velquor_set)));
    if (copy != nullptr) *copy = *set;
    return copy;
}

int cap_clear(cap_t set) {
    if (!vq_is(set, VQ_KIND_SET)) return -1;
    *set = velquor_set{};
    return 0;
}

int cap_clear_flag(cap_t set, cap_flag_t flag) {
    if (!vq_is(set, VQ_KIND_SET)) return -1;
    if (!valid_flag(flag)) {
        errno = EINVAL;
        return -1;
    }
    set->flag[flag] = 0;
    return 0;
}

namespace {

// Expects a set its caller has already looked up. On refusal *value is left as it was.
int get_flag(cap_t set, cap_value_t cap, cap_flag_t flag, cap_flag_value_t* value) {
    if (!vq_valid_cap(cap) || !valid_flag(flag) || value == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *value = (set->flag[flag] & vq_bit(cap)) != 0 ? CAP_SET : CAP_CLEAR;
    return 0;
}

// Apart, so that a set made last is read without saving what a call
// would clobber.
[[gnu::noinline]] int get_flag_of_older(cap_t set, cap_value_t cap, cap_flag_t flag,
                                        cap_flag_value_t* value) {
    if (!vq_is_older(set, VQ_KIND_SET)) return -1;
    return get_flag(set, cap, flag, value);
}

}  // namespace

int cap_get_flag(cap_t set, cap_value_t cap, cap_flag_t flag, cap_flag_value_t* value) {
    if (!vq_is_newest(set, VQ_KIND_SET)) return get_flag_of_older(set, cap, flag, value);
    return get_flag(set, cap, flag, value);
}

int cap_set_flag(cap_t set, cap_flag_t flag, int ncap, const cap_value_t* caps,
                 cap_flag_value_t value) {
    if (!vq_is(set, VQ_KIND_SET)) return -1;
    if (!valid_flag(flag) || ncap < 0 || (ncap > 0 && caps == nullptr) ||
        (value != CAP_CLEAR && value != CAP_SET)) {
        errno = EINVAL;
        return -1;
    }
    // The whole list is gathered into a mask before the set is touched, so a bad capability
    // anywhere in it leaves the set unchanged. Repeats merge in the mask, and ncap 0 succeeds
    // without changing anything.
    uint64_t mask = 0;
    for (int n = 0; n < ncap; ++n) {
        if (!vq_valid_cap(caps[n])) {
            errno = EINVAL;
            return -1;
        }
        mask |= vq_bit(caps[n]);
    }
    if (value == CAP_SET)
        set->flag[flag] |= mask;
    else
        set->flag[flag] &= ~mask;
    return 0;
}

// Tells only equal (0) from different (1), with no ordering; -1 means an argument was not a live
// set.
int cap_compare(cap_t a, cap_t b) {
    if (!vq_is(a, VQ_KIND_SET) || !vq_is(b, VQ_KIND_SET)) return -1;
    for (int f = 0; f < 3; ++f)
        if (a->flag[f] != b->flag[f]) return 1;
    return 0;
}

cap_t cap_get_proc(void) {
    vq_caps caps;
    // The kernel is read before anything is allocated, so a failed read leaves nothing to release.
    if (vq_capget(&caps) != 0) return nullptr;
    cap_t set = static_cast<cap_t>(vq_take(VQ_KIND_SET, sizeof(velquor_set)));
    if (set == nullptr) return nullptr;
    set->flag[CAP_EFFECTIVE] = caps.eff;
    set->flag[CAP_PERMITTED] = caps.prm;
    set->flag[CAP_INHERITABLE] = caps.inh;
    return set;
}

int cap_set_proc(cap_t set) {
    if (!vq_is(set, VQ_KIND_SET)) return -1;
    const vq_caps caps = {set->flag[CAP_EFFECTIVE], set->flag[CAP_PERMITTED],
                          set->flag[CAP_INHERITABLE]};
    // The three masks are merged so that one test covers a bit raised in any of them, and a
    // refusal returns before vq_capset is called.
    if (!vq_known_to_kernel(caps.eff | caps.prm | caps.inh)) return -1;
    return vq_capset(&caps);
}
