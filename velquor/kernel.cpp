// The kernel calls that several topics share: the calling thread's three
// capability flags through capget/capset with the version-3 header, raising
// one effective capability for a call, and the kernel's capability count.
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "velquor_internal.h"

namespace {

uint64_t join(uint32_t low, uint32_t high) { return (uint64_t{high} << 32) | low; }

// The count of capabilities the running kernel knows, 0 until it is first
// learned.  The kernel fixes it at build time, so one answer serves the
// whole life of the process, also after a change of root.  A failure is
// not kept: the next call asks again.
int known_count = 0;

int count_of_last(int last) { return last >= VQ_MAX_CAP ? VQ_MAX_CAP + 1 : last + 1; }

// The count /proc/sys/kernel/cap_last_cap names: one number and a newline.
// -1 when it cannot be read (no /proc in an empty root) or does not hold a
// number.  Whoever wrote the process's root may have written this file
// too, so it is only a hint for the probe below to confirm.  The file is
// read through syscall(2), which capget needs anyway: open, read and close
// would each cost a symbol lookup at every start, more than the whole read.
int count_from_proc() {
    const long fd =
        syscall(SYS_openat, AT_FDCWD, "/proc/sys/kernel/cap_last_cap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[16];
    long len;
    do {
        len = syscall(SYS_read, fd, text, sizeof text);
    } while (len < 0 && errno == EINTR);
    syscall(SYS_close, fd);
    int last = 0;
    long i = 0;
    for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i)
        if (last <= VQ_MAX_CAP) last = last * 10 + (text[i] - '0');
    if (i == 0 || i == len || text[i] != '\n') return -1;
    return count_of_last(last);
}

// 1 when the bounding vector knows cap, 0 past the last capability (the
// kernel's EINVAL), -1 with errno for any other refusal: a caller's seccomp
// filter says nothing about where the capabilities end.
int bounding_knows(int cap) {
    if (prctl(PR_CAPBSET_READ, static_cast<unsigned long>(cap), 0, 0, 0) >= 0) return 1;
    return errno == EINVAL ? 0 : -1;
}

// The first number in 0..64 that the bounding vector does not know.
int count_from_probe() {
    int lo = 0;
    int hi = VQ_MAX_CAP + 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const int known = bounding_knows(mid);
        if (known < 0) return -1;
        if (known == 1)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The kernel's count: the hint where two probes confirm it (the capability
// before it is known, the one at it is not), the whole probe otherwise.
// -1 with errno when the kernel refuses a probe.
int count_confirmed(int hint) {
    if (hint > 0) {
        const int last = bounding_knows(hint - 1);
        if (last < 0) return -1;
        if (last == 1) {
            const int next = bounding_knows(hint);
            if (next < 0) return -1;
            if (next == 0) return hint;
        }
    }
    return count_from_probe();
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
    if (known_count > 0) return known_count;
    const int saved_errno = errno;
    const int hint = count_from_proc();
    errno = saved_errno;
    const int count = count_confirmed(hint);
    if (count < 0) return -1;
    errno = saved_errno;
    known_count = count;
    return count;
}

bool vq_known_to_kernel(uint64_t mask) {
    if (mask == 0) return true;
    const int max = cap_max_bits();
    if (max < 0) return false;
    if ((mask & ~vq_low_mask(max)) == 0) return true;
    errno = EINVAL;
    return false;
}
