// "--audit" and "--preview=" as JSON lines.  A finding's keys are written
// once, by its finder, as the text form's " key=value" pairs (no value holds
// a space); each key's value is given here the JSON type it stands for, so
// that both forms carry the same facts.
#include <string.h>

#include "audit_state.h"
#include "caplib.h"
#include "json.h"

namespace {

// Decides how put_key turns a value's text into JSON: caps into one mask, cap into one capability,
// words into an array of strings, yes_no into a boolean, number into an integer read in base 10.
enum class KeyKind { text, caps, cap, words, yes_no, number };

struct KeyType {
    const char* key;
    const char* member;  // its name in the object
    KeyKind kind;
};

// Keys not listed are text.
constexpr KeyType key_types[] = {
    {"caps", "caps", KeyKind::caps},       {"name", "cap", KeyKind::cap},
    {"with", "with", KeyKind::cap},        {"held", "held", KeyKind::words},
    {"ids", "ids", KeyKind::words},        {"bits", "bits", KeyKind::words},
    {"locked", "locked", KeyKind::yes_no}, {"initial", "initial", KeyKind::yes_no},
    {"group", "group", KeyKind::number},   {"filters", "filters", KeyKind::number},
};

// Any label cap_from_name refuses comes back as -1, whatever that call may have left in cap.
cap_value_t cap_of(const char* label) {
    cap_value_t cap = -1;
    return cap_from_name(label, &cap) == 0 ? cap : -1;
}

// The mask of a comma-joined list of capability labels, "none" empty.
uint64_t mask_of(char* list) {
    uint64_t mask = 0;
    // Tested before the split, since the loop would otherwise look "none" up as a capability
    // label.
    if (strcmp(list, "none") == 0) return 0;
    for (char* item = strtok(list, ","); item; item = strtok(nullptr, ","))
        mask |= cap_bit(cap_of(item));
    return mask;
}

// strtok overwrites the commas, so list must be writable. It also skips empty items: "a,,b" gives
// two strings, and an empty list gives [].
void put_words(JsonLine& line, char* list) {
    json_open(line, '[');
    for (char* item = strtok(list, ","); item; item = strtok(nullptr, ",")) {
        json_item(line);
        json_put_string(item);
    }
    json_close(line, ']');
}

// Starts from a text type under the key's own name, which a table entry replaces: "name=..." is
// written as member "cap", while an unlisted key keeps its name.
void put_key(JsonLine& line, const char* key, char* value) {
    KeyType type = {key, key, KeyKind::text};
    for (const KeyType& known : key_types)
        if (strcmp(known.key, key) == 0) type = known;
    if (type.kind == KeyKind::caps) return json_field_set(line, type.member, mask_of(value));
    if (type.kind == KeyKind::text) return json_field_text(line, type.member, value);
    // The two kinds above pass the member name along with the value; those below write only a
    // value, so the key has to be out first.
    json_key(line, type.member);
    if (type.kind == KeyKind::cap) return json_put_cap(line, cap_of(value));
    if (type.kind == KeyKind::words) return put_words(line, value);
    if (type.kind == KeyKind::yes_no) return json_put_bool(strcmp(value, "yes") == 0);
    json_put_number(strtoull(value, nullptr, 10));
}

void put_ids(JsonLine& line, const char* key, const unsigned* ids, long count) {
    json_key(line, key);
    json_open(line, '[');
    for (long n = 0; n < count; ++n) {
        json_item(line);
        json_put_number(ids[n]);
    }
    json_close(line, ']');
}

}  // namespace

void json_finding(const Finding& f) {
    JsonLine line;
    json_begin(line, "audit");
    json_field_text(line, "severity", severity_name(f.severity));
    json_field_text(line, "id", f.id);
    // The finding is const, while the loop and the strtok calls under put_key write into the text,
    // so they work on a copy.
    char keys[sizeof f.keys];
    memcpy(keys, f.keys, sizeof keys);
    // Each pair is cut out in place; the words of a value are split after.
    for (char* at = keys; *at == ' ';) {
        char* key = at + 1;
        char* end = strchr(key, ' ');
        // With " caps=a,b locked=yes", key starts at "caps" and at moves to the space before
        // "locked". That space becomes a terminator, so put_key sees "a,b" alone. The last pair
        // has no space after it, and at then rests on the terminator, which ends the loop.
        at = end ? end : key + strlen(key);
        if (end) *end = '\0';
        char* equals = strchr(key, '=');
        if (!equals) break;
        *equals = '\0';
        put_key(line, key, equals + 1);
        // at points to this very byte, and the loop goes on only while it is a space; left as a
        // terminator, it would end the loop after the first pair.
        if (end) *end = ' ';
    }
    json_end(line);
}

void json_summary(const char* worst, const int* counts) {
    JsonLine line;
    json_begin(line, "audit-summary");
    json_field_text(line, "worst", worst);
    // counts is indexed by the severity's value and needs severity_count entries; the walk goes
    // from critical (4) down to info (0).
    for (int n = severity_count - 1; n >= 0; --n)
        json_field_number(line, severity_name(static_cast<Severity>(n)),
                          static_cast<unsigned long long>(counts[n]));
    json_end(line);
}

void json_preview_refused(const char* path, int error, const char* message, bool bounding) {
    JsonLine line;
    json_begin(line, "preview-refused");
    json_field_text(line, "program", path);
    json_field_number(line, "errno", static_cast<unsigned long long>(error));
    json_field_text(line, "error", message);
    json_field_bool(line, "bounding_refuses_file_caps", bounding);
    json_end(line);
}

void json_preview(const char* path, const ExecState& before, const ExecOutcome& next) {
    const ExecState& s = next.state;
    JsonLine line;
    json_begin(line, "preview");
    json_field_text(line, "program", path);
    json_field_set(line, "effective", s.effective);
    json_field_set(line, "permitted", s.permitted);
    json_field_set(line, "inheritable", s.inheritable);
    json_field_set(line, "bounding", s.bounding);
    json_field_set(line, "ambient", s.ambient);
    put_ids(line, "uid", s.uid, 3);
    put_ids(line, "gid", s.gid, 3);
    put_ids(line, "groups", s.groups, s.group_count);
    json_key(line, "loses");
    json_open(line, '{');
    // Bits held before and missing after: 0110 before and 0011 after give 0100, so a bit newly
    // gained does not show here.
    json_field_set(line, "permitted", before.permitted & ~s.permitted);
    json_field_set(line, "ambient", before.ambient & ~s.ambient);
    json_close(line, '}');
    json_field_bool(line, "set_id_ignored", next.set_id_ignored);
    json_field_bool(line, "file_caps_ignored", next.caps_ignored);
    json_field_bool(line, "set_id_voided", next.set_id_voided);
    json_field_bool(line, "file_caps_voided", next.caps_voided);
    json_end(line);
}
