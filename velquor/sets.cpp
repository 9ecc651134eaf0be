// Capability set objects and the kernel's view of the calling thread.
#include <errno.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "velquor_internal.h"

namespace {

bool valid_flag(cap_flag_t flag) {
    return flag == CAP_EFFECTIVE || flag == CAP_PERMITTED || flag == CAP_INHERITABLE;
}

bool valid_cap(cap_value_t cap) { return cap >= 0 && cap <= VQ_MAX_CAP; }

uint64_t join(uint32_t low, uint32_t high) { return (uint64_t{high} << 32) | low; }

}  // namespace

int vq_capget(vq_caps* caps) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return -1;
    caps->eff = join(data[0].effective, data[1].effective);
    caps->prm = join(data[0].permitted, data[1].permitted);
    caps->inh = join(data[0].inheritable, data[1].inheritable);
    return 0;
}

int vq_capset(const vq_caps* caps) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    for (int w = 0; w < 2; ++w) {
        data[w].effective = static_cast<uint32_t>(caps->eff >> (32 * w));
        data[w].permitted = static_cast<uint32_t>(caps->prm >> (32 * w));
        data[w].inheritable = static_cast<uint32_t>(caps->inh >> (32 * w));
    }
    return syscall(SYS_capset, &header, data) == 0 ? 0 : -1;
}

int vq_raise_effective(cap_value_t cap, uint64_t* saved) {
    vq_caps caps;
    if (vq_capget(&caps) != 0) return -1;
    *saved = caps.eff;
    if ((caps.prm & vq_bit(cap)) == 0 || (caps.eff & vq_bit(cap)) != 0) return 0;
    caps.eff |= vq_bit(cap);
    return vq_capset(&caps);
}

int vq_restore_effective(uint64_t saved) {
    const int saved_errno = errno;
    vq_caps caps;
    if (vq_capget(&caps) != 0) return -1;
    const uint64_t wanted = saved & caps.prm;
    if (caps.eff != wanted) {
        caps.eff = wanted;
        if (vq_capset(&caps) != 0) return -1;
    }
    errno = saved_errno;
    return 0;
}

cap_t cap_init(void) { return static_cast<cap_t>(vq_alloc(VQ_KIND_SET, sizeof(velquor_set))); }

cap_t cap_dup(cap_t set) {
    if (!vq_is(set, VQ_KIND_SET)) return nullptr;
    cap_t copy = cap_init();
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

int cap_get_flag(cap_t set, cap_value_t cap, cap_flag_t flag, cap_flag_value_t* value) {
    if (!vq_is(set, VQ_KIND_SET)) return -1;
    if (!valid_cap(cap) || !valid_flag(flag) || value == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *value = (set->flag[flag] & vq_bit(cap)) != 0 ? CAP_SET : CAP_CLEAR;
    return 0;
}

int cap_set_flag(cap_t set, cap_flag_t flag, int ncap, const cap_value_t* caps,
                 cap_flag_value_t value) {
    if (!vq_is(set, VQ_KIND_SET)) return -1;
    if (!valid_flag(flag) || ncap < 0 || (ncap > 0 && caps == nullptr) ||
        (value != CAP_CLEAR && value != CAP_SET)) {
        errno = EINVAL;
        return -1;
    }
    uint64_t mask = 0;
    for (int n = 0; n < ncap; ++n) {
        if (!valid_cap(caps[n])) {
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

int cap_compare(cap_t a, cap_t b) {
    if (!vq_is(a, VQ_KIND_SET) || !vq_is(b, VQ_KIND_SET)) return -1;
    for (int f = 0; f < 3; ++f)
        if (a->flag[f] != b->flag[f]) return 1;
    return 0;
}

cap_t cap_get_proc(void) {
    vq_caps caps;
    if (vq_capget(&caps) != 0) return nullptr;
    cap_t set = cap_init();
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
    return vq_capset(&caps);
}
