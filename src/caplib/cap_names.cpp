// What the tool shows for a capability: the library's constant name, or its
// number where the library has none; and the name a mistyped one may mean.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "caplib.h"

namespace {

const char* cap_name_at(size_t index, const void*) {
    return cap_static_name(static_cast<cap_value_t>(index));
}

}  // namespace

Hint cap_name_hint(const char* name) {
    // Compared as the library matches names, without regard to case, and
    // with the prefix a bare name ("net_raw", as setpriv writes it) lacks.
    char wanted[nearest_longest + 1];
    const bool prefixed = strncasecmp(name, "cap_", 4) == 0;
    const size_t length = strlen(name) + (prefixed ? 0 : 4);
    if (length > nearest_longest) return Hint{};
    snprintf(wanted, sizeof wanted, "%s%s", prefixed ? "" : "cap_", name);
    for (size_t i = 0; i < length; ++i)
        wanted[i] = static_cast<char>(tolower(static_cast<unsigned char>(wanted[i])));
    size_t named = 0;
    while (cap_static_name(static_cast<cap_value_t>(named)) != nullptr) ++named;
    // The prefix is no part of a misspelling: "all" is not two edits from
    // "kill", as "cap_all" is from "cap_kill".
    return nearest_words(wanted, length, named, cap_name_at, nullptr, 4);
}

const char* cap_label(cap_value_t cap, CapDigits& digits) {
    if (const char* name = cap_static_name(cap)) return name;
    snprintf(digits.text, sizeof digits.text, "%d", cap);
    return digits.text;
}
