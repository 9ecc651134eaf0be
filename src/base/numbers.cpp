// The number parser of the numeric commands and the sysconf guard.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "base.h"

namespace {

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

#ifndef __GLIBC__
// The limit the kernel sets on supplementary groups, as glibc's sysconf
// finds it: the kernel's own file, or the kernel's fixed maximum where
// /proc is not mounted (an empty root).  musl answers with a constant of
// its own, 32, and would refuse lists the kernel takes.
long kernel_ngroups_max() {
    constexpr long kernel_maximum = 65536;
    char text[32];
    if (read_small_file("/proc/sys/kernel/ngroups_max", text, sizeof text) <= 0)
        return kernel_maximum;
    return strtol(text, nullptr, 10);
}

#endif

long ngroups_max() {
#ifndef __GLIBC__
    return kernel_ngroups_max();
#else
    return sysconf(_SC_NGROUPS_MAX);
#endif
}

// The groups limit, asked once: the kernel fixes it, and after a change of
// root /proc may be absent or the new root author's file.
bool groups_limit_known = false;
long groups_limit = 0;

long system_value(int name) {
    if (name != _SC_NGROUPS_MAX) return sysconf(name);
    if (!groups_limit_known) {
        groups_limit = ngroups_max();
        groups_limit_known = true;
    }
    return groups_limit;
}

}  // namespace

// A number too large for an id must never wrap round to a small one
// (4294967296 is not root): it stands for the largest.
uint32_t read_saturated(const char* text) {
    errno = 0;
    const unsigned long value = strtoul(text, nullptr, 0);
    return (errno == ERANGE || value > UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(value);
}

bool group_item_id(const char* item, gid_t* id) {
    if (item[0] < '0' || item[0] > '9') return false;
    *id = read_saturated(item);
    return true;
}

// strtoul in base 0, narrowed to 32 bits by saturation.  A sign after
// leading blanks negates the saturated magnitude modulo 2^32.
bool read_nonneg(const char* text, unsigned* value) {
    char* end = nullptr;
    if (text[0] != '\0' && text[0] != '-') strtoul(text, &end, 0);
    if (end == nullptr || end == text || *end != '\0') return false;

    const char* digits = text;
    while (is_blank(*digits)) ++digits;
    const bool negative = *digits == '-';
    if (*digits == '-' || *digits == '+') ++digits;
    const uint32_t saturated = read_saturated(digits);
    *value = negative ? 0u - saturated : saturated;
    return true;
}

// The digits are checked apart: strtoull reads "0x" as the number 0 and
// stops at the "x", and reads a text with no digit as 0.
bool read_hex_mask(const char* text, unsigned long long* mask) {
    const char* digits = text;
    while (is_blank(*digits)) ++digits;
    if (*digits == '-' || *digits == '+') ++digits;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    const bool hex = (*digits >= '0' && *digits <= '9') || (*digits >= 'a' && *digits <= 'f') ||
                     (*digits >= 'A' && *digits <= 'F');
    char* end = nullptr;
    const unsigned long long value = strtoull(text, &end, 16);
    if (!hex || *end != '\0') return false;
    *mask = value;
    return true;
}

unsigned parse_nonneg(const char* text, const char* what) {
    unsigned value = 0;
    if (!read_nonneg(text, &value)) fail("%s: want non-negative integer, got \"%s\"\n", what, text);
    return value;
}

bool read_number(RunState& state, const char* text, const char* what, unsigned* value) {
    if (read_nonneg(text, value)) {
        state.read.has_number = true;
        state.read.number = *value;
        return true;
    }
    // No system call refused the text.
    errno = 0;
    refuse(state, "%s: want non-negative integer, got \"%s\"\n", what, text);
    return false;
}

long require_sysconf(int name) {
    const long value = system_value(name);
    if (value <= 0) fail("sysconf(%d) returned a non-positive number: %ld\n", name, value);
    return value;
}

void learn_groups_limit() { (void)system_value(_SC_NGROUPS_MAX); }
