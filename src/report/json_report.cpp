// The JSON form of "--print" and "--current", from the same record as the
// text.  Compiled for size in the static build: no start waits on it.
#include <unistd.h>

#include "caplib.h"
#include "group_names.h"
#include "json.h"
#include "report_facts.h"

namespace {

// A fact the report cannot give is {"unknown":"WHY"} in place of its
// value, never a value made up: "unobservable" (the kernel does not show
// it for another process), "unsupported" (the kernel lacks it), "unread"
// (it was not or could not be read), and for a name "unnamed" (the
// database has none), "unreadable" (the database could not be read) or
// "unmapped" (the user namespace does not map the id).

void json_put_unknown(JsonLine& line, const char* why) {
    json_open(line, '{');
    json_key(line, "unknown");
    json_put_string(why);
    json_close(line, '}');
}

void json_field_unknown(JsonLine& line, const char* key, const char* why) {
    json_key(line, key);
    json_put_unknown(line, why);
}

// {"id":N,"name":NAME}, the name as the text's lookups found it.
void json_put_named(JsonLine& line, unsigned id, const char* name) {
    json_open(line, '{');
    json_field_number(line, "id", id);
    if (name == unnamed)
        json_field_unknown(line, "name", "unnamed");
    else if (name == unreadable)
        json_field_unknown(line, "name", "unreadable");
    else if (name == unmapped_mark)
        json_field_unknown(line, "name", "unmapped");
    else
        json_field_text(line, "name", name);
    json_close(line, '}');
}

void json_put_group(void* context, gid_t gid, const char* name) {
    JsonLine& line = *static_cast<JsonLine*>(context);
    json_item(line);
    json_put_named(line, gid, name);
}

void json_field_flag(JsonLine& line, const char* key, int value) {
    if (value < 0) return json_field_unknown(line, key, "unsupported");
    json_field_bool(line, key, value != 0);
}

// The members every report of a process begins with: which process, and
// its sets as the "Current:" text and as masks.
void json_begin_report(JsonLine& line, const char* type, const RunState& state,
                       const ReportFacts& facts) {
    json_begin(line, type);
    json_field_number(line, "pid",
                      static_cast<unsigned long long>(state.subject ? state.subject : getpid()));
    json_field_bool(line, "self", state.subject == 0);
    CapTextPtr text(cap_to_text(facts.caps.get(), nullptr));
    if (!text) fail_perror("failed to obtain text for capabilities");
    json_field_text(line, "current", text.get());
    json_field_set(line, "effective", flag_mask(facts.caps.get(), CAP_EFFECTIVE));
    json_field_set(line, "permitted", flag_mask(facts.caps.get(), CAP_PERMITTED));
    json_field_set(line, "inheritable", flag_mask(facts.caps.get(), CAP_INHERITABLE));
}

// The vectors, as the "Bounding set" and "Ambient set" lines give them, and
// the "Current IAB:" text of the same tuple.
void json_put_vectors(JsonLine& line, const ReportFacts& facts) {
    const int max = kernel_cap_count();
    cap_iab_t iab = facts.iab.get();
    uint64_t bounding = 0, ambient = 0;
    for (cap_value_t cap = 0; cap < max && cap < 64; ++cap) {
        if (cap_iab_get_vector(iab, CAP_IAB_BOUND, cap) == 0) bounding |= cap_bit(cap);
        if (cap_iab_get_vector(iab, CAP_IAB_AMB, cap) == 1) ambient |= cap_bit(cap);
    }
    if (max > 0)
        json_field_set(line, "bounding", bounding);
    else
        json_field_unknown(line, "bounding", "unsupported");
    if (facts.has_ambient && max > 0)
        json_field_set(line, "ambient", ambient);
    else
        json_field_unknown(line, "ambient", "unsupported");
    CapTextPtr text(cap_iab_to_text(iab));
    if (!text) fail_perror("failed to obtain text for IAB");
    json_field_text(line, "iab", text.get());
}

// {"value":N,"flags":[{"name":NAME,"set":B,"locked":B},...]}: every flag
// the tool names, whichever of them the text shows.
void json_put_securebits(JsonLine& line, int bits) {
    json_open(line, '{');
    json_field_number(line, "value", static_cast<unsigned>(bits));
    json_key(line, "flags");
    json_open(line, '[');
    for (int flag = 0; flag < VQ_SECBITS_NAMED; flag += 2) {
        json_item(line);
        json_open(line, '{');
        json_field_text(line, "name", securebit_name(flag));
        json_field_bool(line, "set", bits & (1 << flag));
        json_field_bool(line, "locked", bits & (1 << (flag + 1)));
        json_close(line, '}');
    }
    json_close(line, ']');
    json_close(line, '}');
}

void json_put_privilege_flags(JsonLine& line, const ReportFacts& facts) {
    if (!facts.securebits_known) {
        json_field_unknown(line, "securebits", "unobservable");
        json_field_unknown(line, "keep_caps", "unobservable");
        return json_field_flag(line, "no_new_privs", facts.no_new_privs);
    }
    if (facts.securebits < 0) {
        json_field_unknown(line, "securebits", "unsupported");
        json_field_flag(line, "keep_caps", facts.keep_caps);
        return json_field_unknown(line, "no_new_privs", "unread");
    }
    json_key(line, "securebits");
    json_put_securebits(line, facts.securebits);
    json_field_bool(line, "keep_caps", facts.securebits & (1 << SECURE_KEEP_CAPS));
    json_field_flag(line, "no_new_privs", facts.no_new_privs);
}

void json_put_ids(JsonLine& line, const ReportFacts& facts) {
    // Each name is written before the next lookup reuses its storage.
    json_key(line, "uid");
    json_put_named(line, facts.uid, user_name(facts.uid));
    json_key(line, "euid");
    json_put_named(line, facts.euid, user_name(facts.euid));
    json_key(line, "gid");
    json_put_named(line, facts.gid, group_name(facts.gid));
    if (!facts.groups_known) return json_field_unknown(line, "groups", "unread");
    json_key(line, "groups");
    json_open(line, '[');
    name_groups(facts.groups, facts.group_count, json_put_group, &line);
    json_close(line, ']');
}

void json_put_mode(JsonLine& line, const ReportFacts& facts) {
    if (!facts.mode_known) return json_field_unknown(line, "mode", "unobservable");
    json_key(line, "mode");
    json_put_numbered(line, cap_mode_name(facts.mode), static_cast<unsigned>(facts.mode));
}

}  // namespace

void json_current(const RunState& state, const ReportFacts& facts) {
    JsonLine line;
    json_begin_report(line, "current", state, facts);
    json_put_vectors(line, facts);
    json_end(line);
}

void json_state(const RunState& state, const ReportFacts& facts) {
    JsonLine line;
    json_begin_report(line, "state", state, facts);
    json_put_vectors(line, facts);
    json_put_privilege_flags(line, facts);
    json_put_ids(line, facts);
    json_put_mode(line, facts);
    json_end(line);
}
