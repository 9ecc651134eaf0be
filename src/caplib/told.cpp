// Why the library refuses a capability text, an IAB text or a mode name,
// told in words from the library's own reading of it: the same sentence
// for the trace's reasons and the hints after a refusal.
#include <stdio.h>
#include <string.h>

#include "caplib.h"

namespace {

// Longer tokens are cut: a sentence stays one readable line.
constexpr size_t shown_room = 64;

// text[0..length) into out, cut short with "..." on a character's boundary
// past shown_room bytes.
struct Shown {
    char text[shown_room + 4];
};
const char* show(Shown& out, const char* text, size_t length) {
    size_t used = length;
    if (used > shown_room) {
        used = shown_room;
        while (used > 0 && (static_cast<unsigned char>(text[used]) & 0xc0) == 0x80) --used;
    }
    memcpy(out.text, text, used);
    strcpy(out.text + used, used < length ? "..." : "");
    return out.text;
}

// What the fault of kind is, said of its token: a name's predicate names
// the nearest capability, written into guess.
const char* predicate(const cap_text_fault& fault, const char* token, bool iab, char* guess,
                      size_t room) {
    switch (fault.kind) {
        case CAP_TEXT_READS:
            return nullptr;
        case CAP_TEXT_NAME: {
            const Hint hint = cap_name_hint(token);
            if (hint.kind != HintKind::guess) return "is not a capability name";
            snprintf(guess, room, "is not a capability name; did you mean %s?", hint.subject);
            return guess;
        }
        case CAP_TEXT_NUMBER:
            return "is past the last capability number, 63";
        case CAP_TEXT_EMPTY_NAME:
            if (!iab) return "holds an empty capability name";
            return fault.part_length > 0 ? "needs a capability name after it"
                                         : "holds an empty entry";
        case CAP_TEXT_NO_LIST:
            return "needs capability names before it; only = may stand alone";
        case CAP_TEXT_NO_OPERATOR:
            return "has no operator after it; the operators are =, + and -";
        case CAP_TEXT_NO_FLAG:
            return "needs a flag after it; the flags are e, i and p";
        case CAP_TEXT_FLAG:
            return "is not a flag; the flags are e, i and p";
        case CAP_TEXT_PREFIX:
            return "is out of place; an entry is ! then % or ^, each at most once, then a name";
    }
    return nullptr;
}

Hint told(const char* sentence) {
    Hint hint;
    if (strlen(sentence) >= sizeof hint.subject) return hint;
    hint.kind = HintKind::told;
    strcpy(hint.subject, sentence);
    return hint;
}

}  // namespace

bool tell_text_fault(const char* text, bool iab, char* out, size_t room) {
    out[0] = '\0';
    cap_text_fault fault;
    if (cap_find_text_fault(text, iab ? 1 : 0, &fault) != 0 || fault.kind == CAP_TEXT_READS)
        return false;
    char whole_token[shown_room + 1];
    Shown token, part;
    // The name is looked up whole when it fits; a longer one is no name.
    const size_t copied = fault.length < shown_room ? fault.length : shown_room;
    memcpy(whole_token, text + fault.at, copied);
    whole_token[copied] = '\0';
    char guess[sizeof Hint{}.subject + 64];
    const char* said = predicate(fault, whole_token, iab, guess, sizeof guess);
    if (said == nullptr) return false;
    show(token, text + fault.at, fault.length);
    show(part, text + fault.part_at, fault.part_length);
    // An empty token stands for its part, or for the whole text.
    if (fault.length == 0 && fault.part_length == 0)
        snprintf(out, room, "[%s] %s", show(part, text, strlen(text)), said);
    else if (fault.length == 0 || (fault.at == fault.part_at && fault.length == fault.part_length))
        snprintf(out, room, "[%s] %s", fault.length == 0 ? part.text : token.text, said);
    else
        snprintf(out, room, "[%s] in [%s] %s", token.text, part.text, said);
    return true;
}

// Modes run from 1; the first one named "UNKNOWN" ends the list.
bool library_has_mode(const char* name) {
    for (int mode = 1;; ++mode) {
        const char* known = cap_mode_name(static_cast<cap_mode_t>(mode));
        if (strcmp(known, "UNKNOWN") == 0) return false;
        if (strcmp(known, name) == 0) return true;
    }
}

void tell_no_such_mode(const char* name, char* out, size_t room) {
    char modes[256] = "";
    int count = 1;
    while (strcmp(cap_mode_name(static_cast<cap_mode_t>(count)), "UNKNOWN") != 0) ++count;
    for (int mode = 1; mode < count; ++mode) {
        const size_t used = strlen(modes);
        snprintf(modes + used, sizeof modes - used, "%s%s",
                 mode == 1           ? ""
                 : mode + 1 == count ? " and "
                                     : ", ",
                 cap_mode_name(static_cast<cap_mode_t>(mode)));
    }
    Shown shown;
    snprintf(out, room, "the library has no mode [%s]; its modes are %s",
             show(shown, name, strlen(name)), modes);
}

Hint mode_name_hint(const char* name) {
    if (library_has_mode(name)) return Hint{};
    char sentence[512];
    tell_no_such_mode(name, sentence, sizeof sentence);
    return told(sentence);
}
