// Capability names and numbers.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "kernel_names.h"
#include "velquor_internal.h"

const char* vq_name(cap_value_t cap) {
    return cap >= 0 && cap < VQ_CAP_NAMED ? vq_cap_names[cap] : nullptr;
}

const char* cap_static_name(cap_value_t cap) { return vq_name(cap); }

char* cap_to_name(cap_value_t cap) {
    if (cap >= 0 && cap < VQ_CAP_NAMED)
        return vq_text(vq_cap_names[cap], strlen(vq_cap_names[cap]));
    char number[16];
    const int len = snprintf(number, sizeof number, "%d", cap);
    return vq_text(number, static_cast<size_t>(len));
}

int cap_from_name(const char* name, cap_value_t* cap) {
    if (name == nullptr || cap == nullptr) {
        errno = EINVAL;
        return -1;
    }
    for (int c = 0; c < VQ_CAP_NAMED; ++c) {
        if (strcasecmp(name, vq_cap_names[c]) == 0) {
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

cap_text_fault_t vq_cap_fault(const char* text, size_t len) {
    if (len == 0) return CAP_TEXT_EMPTY_NAME;
    for (size_t i = 0; i < len; ++i)
        if (text[i] < '0' || text[i] > '9') return CAP_TEXT_NAME;
    return CAP_TEXT_NUMBER;
}
