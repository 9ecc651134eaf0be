// The kernel calls that several topics share: the calling thread's three
// capability flags through capget/capset with the version-3 header, raising
// one effective capability for a call, and the kernel's capability count.
#include <errno.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "velquor_internal.h"

namespace {

uint64_t join(uint32_t low, uint32_t high) { return (uint64_t{high} << 32) | low; }

bool in_bounding_probe(int cap) {
    return prctl(PR_CAPBSET_READ, static_cast<unsigned long>(cap), 0, 0, 0) >= 0;
}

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

int cap_max_bits(void) {
    // PR_CAPBSET_READ fails with EINVAL past the last capability the kernel
    // knows, so the first failing number in 0..64 is the count.
    const int saved_errno = errno;
    int lo = 0;
    int hi = VQ_MAX_CAP + 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (in_bounding_probe(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    errno = saved_errno;
    return lo;
}

bool vq_known_to_kernel(uint64_t mask) {
    if ((mask & ~vq_low_mask(cap_max_bits())) == 0) return true;
    errno = EINVAL;
    return false;
}
