// Reading the process's capability set and vectors, for the commands that
// cannot go on without them.
#include <errno.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base.h"
#include "caplib.h"

cap_t require_proc_caps() {
    cap_t caps = cap_get_proc();
    if (!caps) fail_perror("Capabilities not available");
    return caps;
}

cap_t report_proc_caps() {
    cap_t caps = cap_get_proc();
    if (!caps) fail_perror("failed to get process capabilities");
    return caps;
}

// The version-3 header, as velquor asks: two words per flag, low word first.
bool read_proc_flags(ProcFlags& flags) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const auto join = [](uint32_t low, uint32_t high) { return (uint64_t{high} << 32) | low; };
    flags.effective = join(data[0].effective, data[1].effective);
    flags.permitted = join(data[0].permitted, data[1].permitted);
    flags.inheritable = join(data[0].inheritable, data[1].inheritable);
    return true;
}

int read_bound(cap_value_t cap) {
    const int raised = cap_get_bound(cap);
    if (raised < 0 && errno != EINVAL) fail_perror("failed to read bounding vector");
    return raised;
}

int read_ambient(cap_value_t cap) {
    const int raised = cap_get_ambient(cap);
    if (raised < 0 && errno != EINVAL) fail_perror("failed to read ambient vector");
    return raised;
}

int kernel_cap_count() {
    const int count = cap_max_bits();
    if (count < 0) fail_perror("unable to count the kernel's capabilities");
    return count;
}

uint64_t flag_mask(cap_t caps, cap_flag_t flag) {
    uint64_t mask = 0;
    for (int cap = 0; cap < 64; ++cap) {
        cap_flag_value_t value = CAP_CLEAR;
        if (cap_get_flag(caps, cap, flag, &value) == 0 && value == CAP_SET) mask |= cap_bit(cap);
    }
    return mask;
}

void record_cap(RunState& state, cap_value_t cap, int slot) {
    state.read.caps[slot] |= cap_bit(cap);
    if (cap >= 64) state.read.beyond = cap;
}

// A copy: the name may lie in a list split on a copy of its own.
void record_text_fault(RunState& state, const char* text, bool iab) {
    state.read.unreadable = true;
    char told[512];
    if (tell_text_fault(text, iab, told, sizeof told)) state.read.fault = strdup(told);
}

void record_unknown(RunState& state, const char* name) {
    state.read.unknown = strdup(name);
    state.read.unreadable = true;
}
