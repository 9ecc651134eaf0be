// The number parser of the numeric commands and the sysconf guard.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "base.h"

namespace {

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// strtoul in base 0, narrowed to 32 bits by saturation: a number too large
// for an id must never wrap round to a small one (4294967296 is not root).
// A sign after leading blanks negates the saturated magnitude modulo 2^32.
bool read_nonneg(const char* text, unsigned* value) {
    char* end = nullptr;
    if (text[0] != '\0' && text[0] != '-') strtoul(text, &end, 0);
    if (end == nullptr || end == text || *end != '\0') return false;

    const char* digits = text;
    while (is_blank(*digits)) ++digits;
    const bool negative = *digits == '-';
    if (*digits == '-' || *digits == '+') ++digits;
    errno = 0;
    const unsigned long magnitude = strtoul(digits, nullptr, 0);
    const uint32_t saturated =
        (errno == ERANGE || magnitude > UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(magnitude);
    *value = negative ? 0u - saturated : saturated;
    return true;
}

unsigned parse_nonneg(const char* text, const char* what) {
    unsigned value = 0;
    if (!read_nonneg(text, &value)) fail("%s: want non-negative integer, got \"%s\"\n", what, text);
    return value;
}

long require_sysconf(int name) {
    const long value = sysconf(name);
    if (value <= 0) fail("sysconf(%d) returned a non-positive number: %ld\n", name, value);
    return value;
}
