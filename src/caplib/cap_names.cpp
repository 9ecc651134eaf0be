// What the tool shows for a capability: the library's constant name, or its
// number where the library has none.
#include <stdio.h>

#include "caplib.h"

const char* cap_label(cap_value_t cap, cap_digits& digits) {
    if (const char* name = cap_static_name(cap)) return name;
    snprintf(digits.text, sizeof digits.text, "%d", cap);
    return digits.text;
}
