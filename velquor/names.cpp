// Capability names and numbers.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "velquor_internal.h"

namespace {

// Arrays rather than pointers: a table of pointers costs a relocation each
// at every start of the position-independent program.
constexpr char cap_names[][24] = {
    "cap_chown",
    "cap_dac_override",
    "cap_dac_read_search",
    "cap_fowner",
    "cap_fsetid",
    "cap_kill",
    "cap_setgid",
    "cap_setuid",
    "cap_setpcap",
    "cap_linux_immutable",
    "cap_net_bind_service",
    "cap_net_broadcast",
    "cap_net_admin",
    "cap_net_raw",
    "cap_ipc_lock",
    "cap_ipc_owner",
    "cap_sys_module",
    "cap_sys_rawio",
    "cap_sys_chroot",
    "cap_sys_ptrace",
    "cap_sys_pacct",
    "cap_sys_admin",
    "cap_sys_boot",
    "cap_sys_nice",
    "cap_sys_resource",
    "cap_sys_time",
    "cap_sys_tty_config",
    "cap_mknod",
    "cap_lease",
    "cap_audit_write",
    "cap_audit_control",
    "cap_setfcap",
    "cap_mac_override",
    "cap_mac_admin",
    "cap_syslog",
    "cap_wake_alarm",
    "cap_block_suspend",
    "cap_audit_read",
    "cap_perfmon",
    "cap_bpf",
    "cap_checkpoint_restore",
};

constexpr int named_count = sizeof cap_names / sizeof cap_names[0];

}  // namespace

const char* vq_name(cap_value_t cap) {
    return cap >= 0 && cap < named_count ? cap_names[cap] : nullptr;
}

const char* cap_static_name(cap_value_t cap) { return vq_name(cap); }

char* cap_to_name(cap_value_t cap) {
    if (cap >= 0 && cap < named_count) return vq_text(cap_names[cap], strlen(cap_names[cap]));
    char number[16];
    const int len = snprintf(number, sizeof number, "%d", cap);
    return vq_text(number, static_cast<size_t>(len));
}

int cap_from_name(const char* name, cap_value_t* cap) {
    if (name == nullptr || cap == nullptr) {
        errno = EINVAL;
        return -1;
    }
    for (int c = 0; c < named_count; ++c) {
        if (strcasecmp(name, cap_names[c]) == 0) {
            *cap = c;
            return 0;
        }
    }
    if (*name == '\0') {
        errno = EINVAL;
        return -1;
    }
    // Checked against the limit before each step, so the sum never
    // overflows, whatever the width of the integer types.
    constexpr cap_value_t limit = 2147483647;
    cap_value_t value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            errno = EINVAL;
            return -1;
        }
        const cap_value_t digit = *p - '0';
        if (value > (limit - digit) / 10) {
            errno = EINVAL;
            return -1;
        }
        value = value * 10 + digit;
    }
    *cap = value;
    return 0;
}

bool vq_parse_cap(const char* text, size_t len, cap_value_t* cap) {
    // Leading zeros of a number carry no value; dropping them keeps any
    // real name or number within the copy below.
    bool digits = len > 0;
    for (size_t i = 0; i < len; ++i) digits = digits && text[i] >= '0' && text[i] <= '9';
    while (digits && len > 1 && *text == '0') {
        ++text;
        --len;
    }
    char name[64];
    if (len == 0 || len >= sizeof name) return false;
    memcpy(name, text, len);
    name[len] = '\0';
    return cap_from_name(name, cap) == 0 && *cap <= VQ_MAX_CAP;
}
