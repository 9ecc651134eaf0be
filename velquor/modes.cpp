// Modes: named shapes of the whole privilege state.
#include <errno.h>
#include <sys/prctl.h>

#include "kernel_names.h"
#include "velquor_internal.h"

namespace {

// The classic securebits and their locks.  NOPRIV and PURE leave the exec
// flags (and any later bits) as they are: they only ask the programs
// started to restrict themselves and grant nothing.  LEGACY is every bit
// off and unlocked, so a set exec flag or lock is not LEGACY, and writing
// 0 clears the flags or is refused for their lock.
constexpr unsigned classic_bits = VQ_SECBITS_CLASSIC;

constexpr unsigned pure_bits = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                               SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE |
                               SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;

// Keep-caps off and locked off.
constexpr unsigned nopriv_bits = pure_bits | SECBIT_KEEP_CAPS_LOCKED;

// The checks below answer 1 (holds), 0 (does not) or -1: a read the kernel
// refused, which shows neither.  EINVAL alone is the kernel's "no such
// capability or vector".
int answered(int r) { return r >= 0 || errno == EINVAL ? 0 : -1; }

int vector_empty(int (*read)(cap_value_t), int max) {
    if (max < 0) return -1;  // cap_max_bits could not learn the count
    for (int c = 0; c < max; ++c) {
        const int r = read(c);
        if (r != 0) return answered(r);
    }
    return 1;
}

int is_nopriv(unsigned bits, int max) {
    if ((bits & classic_bits) != nopriv_bits) return 0;
    vq_caps caps;
    if (vq_capget(&caps) != 0) return -1;
    if (caps.eff != 0 || caps.prm != 0 || caps.inh != 0) return 0;
    const int no_new_privs = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
    if (no_new_privs != 1) return answered(no_new_privs);
    const int ambient = vector_empty(cap_get_ambient, max);
    return ambient != 1 ? ambient : vector_empty(cap_get_bound, max);
}

int is_pure(unsigned bits, int max) {
    if ((bits & pure_bits) != pure_bits) return 0;
    return vector_empty(cap_get_ambient, max);
}

bool is_legacy(unsigned bits) { return (bits & ~static_cast<unsigned>(SECBIT_KEEP_CAPS)) == 0; }

// Runs the steps of a mode change with cap_setpcap raised when it is
// permitted, and puts the effective flag back unless the steps emptied it.
int set_nopriv(unsigned bits, int max) {
    if (prctl(PR_SET_SECUREBITS, (bits & ~classic_bits) | nopriv_bits, 0, 0, 0) < 0) return -1;
    for (int c = 0; c < max; ++c) {
        const int in = cap_get_bound(c);
        if (in < 0) return -1;
        if (in == 1 && cap_drop_bound(c) != 0) return -1;
    }
    if (cap_reset_ambient() != 0) return -1;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0) return -1;
    const vq_caps none = {0, 0, 0};
    return vq_capset(&none);
}

int set_pure(unsigned bits) {
    if (prctl(PR_SET_SECUREBITS, bits | pure_bits, 0, 0, 0) < 0) return -1;
    return cap_reset_ambient();
}

}  // namespace

cap_mode_t cap_get_mode(void) {
    const int bits = cap_get_secbits();
    if (bits < 0) return CAP_MODE_MIXED;
    const int max = cap_max_bits();
    const unsigned word = static_cast<unsigned>(bits);
    // Each mode is the first whose shape fits, so a check that cannot be
    // answered leaves every later one unanswered too.
    const int nopriv = is_nopriv(word, max);
    if (nopriv != 0) return nopriv == 1 ? CAP_MODE_NOPRIV : CAP_MODE_MIXED;
    const int pure = is_pure(word, max);
    if (pure != 0) return pure == 1 ? CAP_MODE_PURE : CAP_MODE_MIXED;
    if (is_legacy(word)) return CAP_MODE_LEGACY;
    return CAP_MODE_MIXED;
}

int cap_set_mode(cap_mode_t mode) {
    if (mode != CAP_MODE_NOPRIV && mode != CAP_MODE_PURE && mode != CAP_MODE_LEGACY) {
        errno = EINVAL;
        return -1;
    }
    if (mode == CAP_MODE_LEGACY) return cap_set_secbits(0);
    const int bits = cap_get_secbits();
    if (bits < 0) return -1;
    const int max = cap_max_bits();
    if (mode == CAP_MODE_NOPRIV && max < 0) return -1;
    uint64_t saved;
    if (vq_raise_effective(vq_cap_setpcap, &saved) != 0) return -1;
    const unsigned word = static_cast<unsigned>(bits);
    int r = mode == CAP_MODE_NOPRIV ? set_nopriv(word, max) : set_pure(word);
    if (vq_restore_effective(saved) != 0) r = -1;
    return r;
}

const char* cap_mode_name(cap_mode_t mode) {
    switch (mode) {
        case CAP_MODE_MIXED:
            return "MIXED";
        case CAP_MODE_NOPRIV:
            return "NOPRIV";
        case CAP_MODE_PURE:
            return "PURE";
        case CAP_MODE_LEGACY:
            return "LEGACY";
    }
    return "UNKNOWN";
}
