// The library's capability names, each asked for once and kept for the
// whole run: a report or a listing prints names again and again, and one
// allocation and release per printed name would be most of its cost.
#include <stdio.h>

#include "caplib.h"

namespace {

// Zero until each name is first asked for; never released.
char* names[64];

}  // namespace

const char* cap_static_name(cap_value_t cap) {
    if (cap < 0 || cap >= 64) return nullptr;
    if (!names[cap]) names[cap] = cap_to_name(cap);
    return names[cap];
}

const char* cap_label(cap_value_t cap, cap_digits& digits) {
    if (const char* name = cap_static_name(cap)) return name;
    snprintf(digits.text, sizeof digits.text, "%d", cap);
    return digits.text;
}
