// The library's capability names, each asked for once and kept for the
// whole run: a report or a listing prints names again and again, and one
// allocation and release per printed name would be most of its cost.
#include <stdio.h>
#include <string.h>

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
    if (known == nullptr || known[0] != 'c' || strlen(known) >= sizeof hint.subject) return hint;
    hint.kind = HintKind::guess;
    strcpy(hint.subject, known);
    return hint;
}

const char* cap_label(cap_value_t cap, cap_digits& digits) {
    if (const char* name = cap_static_name(cap)) return name;
    snprintf(digits.text, sizeof digits.text, "%d", cap);
    return digits.text;
}
