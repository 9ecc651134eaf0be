// What the tool shows for a capability: the library's constant name, or its
// number where the library has none; and the name a mistyped one may mean.
#include <stdio.h>
#include <string.h>

#include "caplib.h"

Hint prefixed_name_hint(const char* name) {
    Hint hint;
    char prefixed[64];
    cap_value_t cap = 0;
    const int wrote = snprintf(prefixed, sizeof prefixed, "cap_%s", name);
    // "cap_cap_kill" is never a name; a name already prefixed gets no guess.
    if (wrote < 0 || static_cast<size_t>(wrote) >= sizeof prefixed ||
        strncasecmp(name, "cap_", 4) == 0 || cap_from_name(prefixed, &cap) != 0)
        return hint;
    const char* known = cap_static_name(cap);
    if (known == nullptr || strlen(known) >= sizeof hint.subject) return hint;
    hint.kind = HintKind::guess;
    strcpy(hint.subject, known);
    return hint;
}

const char* cap_label(cap_value_t cap, CapDigits& digits) {
    if (const char* name = cap_static_name(cap)) return name;
    snprintf(digits.text, sizeof digits.text, "%d", cap);
    return digits.text;
}
