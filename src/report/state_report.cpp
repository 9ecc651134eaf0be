// "--current" and "--print": read-only reports of the process's privilege
// state on standard output.  The lines are put together in a stack buffer
// (report_text.h) and written in one piece each: the report runs at every
// start of many scripts, and printf per line cost more than its own work.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "accounts.h"
#include "base.h"
#include "caplib.h"
#include "group_names.h"
#include "json.h"
#include "report.h"
#include "report_text.h"

namespace {

// What the report says of the process it speaks of.  For this process the
// report fills it piece by piece, each just before the lines that need it,
// so that a read that ends the run never swallows lines already made; for
// another process it is filled from one read of that process.  Both are
// then printed by the same code.
struct ReportFacts {
    CapSetPtr caps;
    CapIabPtr iab;
    bool has_ambient = false;  // the kernel has an ambient vector
    // False for another process: the kernel shows neither its securebits
    // nor its keep-caps flag.
    bool securebits_known = true;
    int securebits = 0;  // negative: the kernel has no securebits
    int keep_caps = 0;   // read only when it has none
    int no_new_privs = 0;
    uid_t uid = 0, euid = 0;
    gid_t gid = 0;
    gid_t* groups = nullptr;
    size_t group_count = 0;
    bool groups_known = true;  // false when the kernel would not say
    bool mode_known = true;    // the mode rests on the securebits
    cap_mode_t mode = CAP_MODE_MIXED;
    ReportFacts() = default;
    ReportFacts(const ReportFacts&) = delete;
    ReportFacts& operator=(const ReportFacts&) = delete;
    ~ReportFacts() { free(groups); }
};

const char* user_name(uid_t uid) {
    if (uid_unmapped(uid)) return unmapped_mark;
    UserEntry entry{};
    const Lookup result = user_by_id(uid, &entry);
    return result == Lookup::found ? entry.name : result == Lookup::none ? unnamed : unreadable;
}

// " secure-NAME: yes|no (locked|unlocked)\n" for the flag in bit flag and
// its lock in the bit above.
void put_bit_pair(ReportText& out, int bits, int flag) {
    put_literal(out, " secure-");
    put_text(out, securebit_name(flag));
    put_text(out, (bits & (1 << flag)) ? ": yes (" : ": no (");
    put_text(out, (bits & (1 << (flag + 1))) ? "locked)\n" : "unlocked)\n");
}

// The flag lines: no-ambient-raise where the kernel has an ambient vector,
// and the exec flags only when one of them or its lock is set, so that a
// state without them reads as it does on a kernel that lacks them.
void put_securebit_lines(ReportText& out, int bits, bool has_ambient) {
    for (int flag = 0; flag < VQ_SECBITS_NAMED; flag += 2) {
        if (flag == SECURE_NO_CAP_AMBIENT_RAISE && !has_ambient) continue;
        if (flag >= SECURE_EXEC_RESTRICT_FILE && !(bits & VQ_SECBITS_EXEC)) break;
        put_bit_pair(out, bits, flag);
    }
}

// The flag lines of a process whose securebits the kernel does not show:
// the lines a process that has none of the exec flags prints, each value
// the word "unknown".
void put_unknown_securebit_lines(ReportText& out, bool has_ambient) {
    for (int flag = 0; flag < SECURE_EXEC_RESTRICT_FILE; flag += 2) {
        if (flag == SECURE_NO_CAP_AMBIENT_RAISE && !has_ambient) continue;
        put_literal(out, " secure-");
        put_text(out, securebit_name(flag));
        put_literal(out, ": unknown (unknown)\n");
    }
}

void put_securebits(ReportText& out, const ReportFacts& facts) {
    if (!facts.securebits_known) {
        put_literal(out, "Securebits: unknown (no-new-privs=");
        put_signed(out, facts.no_new_privs);
        put_literal(out, ")\n");
        put_unknown_securebit_lines(out, facts.has_ambient);
        return;
    }
    const int bits = facts.securebits;
    if (bits < 0) {
        put_literal(out, "[Securebits ABI not supported]\n");
        if (facts.keep_caps < 0)
            put_literal(out, "[Keepcaps ABI not supported]\n");
        else
            put_text(out, facts.keep_caps ? " prctl-keep-caps: yes (locking not supported)\n"
                                          : " prctl-keep-caps: no (locking not supported)\n");
        return;
    }
    const unsigned long value = static_cast<unsigned long>(bits);
    char digits[33];
    unsigned count = 0;
    for (unsigned long rest = value; rest != 0 || count == 0; rest >>= 1) ++count;
    for (unsigned i = 0; i < count; ++i) digits[i] = (value >> (count - 1 - i)) & 1 ? '1' : '0';
    // "Securebits: 0%lo/0x%lx/%u'b%s (no-new-privs=%d)\n"
    put_literal(out, "Securebits: 0");
    put_number(out, value, 8);
    put_literal(out, "/0x");
    put_number(out, value, 16);
    put_literal(out, "/");
    put_number(out, count);
    put_literal(out, "'b");
    put_bytes(out, digits, count);
    put_literal(out, " (no-new-privs=");
    put_signed(out, facts.no_new_privs);
    put_literal(out, ")\n");
    put_securebit_lines(out, bits, facts.has_ambient);
}

void put_ids(ReportText& out, const ReportFacts& facts) {
    // Each lookup answers in the same storage, so when the ids differ the first name is copied
    // before the second lookup overwrites it; the usual process, whose ids are equal, needs one
    // lookup only.
    const uid_t uid = facts.uid, euid = facts.euid;
    const char* real_name = user_name(uid);
    char* copy = nullptr;
    if (uid != euid) {
        copy = strdup(real_name);
        real_name = copy ? copy : unnamed;
    }
    const char* effective_name = uid == euid ? real_name : user_name(euid);
    put_literal(out, "uid=");
    put_named(out, uid, real_name);
    put_literal(out, " euid=");
    put_named(out, euid, effective_name);
    free(copy);
    put_literal(out, "\ngid=");
    put_named(out, facts.gid, group_name(facts.gid));
    put_literal(out, "\n");
}

// The supplementary groups, as many as the kernel holds: the list is sized
// by asking first and asked again should it have grown in between.  Null
// with a count of 0 when there are none or the kernel would not say, and
// *known false for the latter.
gid_t* read_own_groups(size_t* count, bool* known) {
    gid_t* list = nullptr;
    int got = 0;
    *known = true;
    for (;;) {
        const int room = getgroups(0, nullptr);
        *known = room >= 0;
        if (room <= 0) break;
        free(list);
        list = static_cast<gid_t*>(malloc(sizeof(gid_t) * static_cast<size_t>(room)));
        *known = list != nullptr;
        if (!list) break;
        got = getgroups(room, list);
        *known = got >= 0;
        if (got >= 0 || errno != EINVAL) break;
    }
    *count = got > 0 ? static_cast<size_t>(got) : 0;
    return list;
}

void put_groups(ReportText& out, const ReportFacts& facts) {
    put_literal(out, "groups=");
    put_named_groups(out, facts.groups, facts.group_count);
    put_literal(out, "\n");
}

void put_mode(ReportText& out, const ReportFacts& facts) {
    if (!facts.mode_known) return put_literal(out, "Guessed mode: unknown (unknown)\n");
    put_literal(out, "Guessed mode: ");
    put_text(out, cap_mode_name(facts.mode));
    put_literal(out, " (");
    put_signed(out, static_cast<int>(facts.mode));
    put_literal(out, ")\n");
}

// "LABEL: TEXT\n".
void print_labelled(const char* label, const char* text) {
    ReportText out;
    put_text(out, label);
    put_text(out, text);
    put_literal(out, "\n");
    flush_text(out);
}

// probe(cap) is 1 for a raised capability, 0 for one that is not and
// negative past the last one the vector holds.
template <typename Probe>
void put_vector(ReportText& out, const char* label, Probe probe) {
    put_text(out, label);
    put_literal(out, " set =");
    bool first = true;
    cap_value_t cap = 0;
    for (;; ++cap) {
        const int raised = probe(cap);
        if (raised < 0) break;
        if (raised == 0) continue;
        if (!first) put_literal(out, ",");
        CapDigits digits;
        put_text(out, cap_label(cap, digits));
        first = false;
    }
    put_text(out, cap == 0 ? " <unsupported>\n" : "\n");
}

// "Current: TEXT\n".
void print_set_text(cap_t caps) {
    CapTextPtr text(cap_to_text(caps, nullptr));
    // A report that cannot say what the process holds must not look complete.
    if (!text) fail_perror("failed to obtain text for capabilities");
    print_labelled("Current: ", text.get());
}

// "Current IAB: TEXT\n", or the end of the run when there is no text.
void print_iab_text(cap_iab_t iab) {
    CapTextPtr text(cap_iab_to_text(iab));
    if (!text) fail_perror("failed to obtain text for IAB");
    print_labelled("Current IAB: ", text.get());
}

// The bounding and ambient lines and the IAB line, all from the tuple:
// each capability is read once, not once for its vector's line and again
// for the tuple.
void print_vectors_and_iab(const ReportFacts& facts) {
    ReportText out;
    const int max = kernel_cap_count();
    cap_iab_t iab = facts.iab.get();
    put_vector(out, "Bounding", [&](cap_value_t cap) {
        return cap < max ? 1 - cap_iab_get_vector(iab, CAP_IAB_BOUND, cap) : -1;
    });
    put_vector(out, "Ambient", [&](cap_value_t cap) {
        return facts.has_ambient && cap < max ? cap_iab_get_vector(iab, CAP_IAB_AMB, cap) : -1;
    });
    flush_text(out);
    print_iab_text(iab);
}

// This process's tuple, and whether the kernel has an ambient vector.
// Should the tuple not be read, the vector lines are made by probing each
// vector, as list_vector does, before the IAB line's own read ends the run.
void read_own_vectors(ReportFacts& facts) {
    facts.iab.reset(cap_iab_get_proc());
    if (!facts.iab) {
        ReportText out;
        put_vector(out, "Bounding", read_bound);
        put_vector(out, "Ambient", read_ambient);
        flush_text(out);
        print_iab();
    }
    facts.has_ambient = read_ambient(0) >= 0;
}

// The rest of what "--print" says of this process.
void read_own_rest(ReportFacts& facts) {
    facts.securebits = cap_get_secbits();
    // A kernel without securebits does not know the option (EINVAL); any
    // other refusal says nothing about them.
    if (facts.securebits < 0 && errno != EINVAL) fail_perror("failed to read securebits");
    if (facts.securebits < 0)
        facts.keep_caps = prctl(PR_GET_KEEPCAPS);
    else
        facts.no_new_privs = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
    uid_t saved = 0;
    getresuid(&facts.uid, &facts.euid, &saved);
    facts.gid = getgid();
    facts.groups = read_own_groups(&facts.group_count, &facts.groups_known);
    facts.mode = cap_get_mode();
}

// The sets of another process as a velquor set, and its vectors as a tuple.
void set_flag_bits(cap_t caps, cap_flag_t flag, uint64_t mask) {
    for (cap_value_t cap = 0; cap < 64; ++cap)
        if (mask >> cap & 1) cap_set_flag(caps, flag, 1, &cap, CAP_SET);
}

void set_iab_bits(cap_iab_t iab, cap_iab_vector_t vector, uint64_t mask, int max) {
    for (cap_value_t cap = 0; cap < max && cap < 64; ++cap)
        if (mask >> cap & 1) cap_iab_set_vector(iab, vector, cap, CAP_SET);
}

// Every fact of process pid, or the end of the run with what kept it from
// being read.
void read_other(pid_t pid, ReportFacts& facts) {
    ProcessState process;
    read_subject_state(pid, &process);
    facts.caps.reset(cap_init());
    facts.iab.reset(cap_iab_init());
    if (!facts.caps || !facts.iab) fail_perror("failed to get process capabilities");
    set_flag_bits(facts.caps.get(), CAP_EFFECTIVE, process.effective);
    set_flag_bits(facts.caps.get(), CAP_PERMITTED, process.permitted);
    set_flag_bits(facts.caps.get(), CAP_INHERITABLE, process.inheritable);
    const int max = kernel_cap_count();
    set_iab_bits(facts.iab.get(), CAP_IAB_INH, process.inheritable, max);
    set_iab_bits(facts.iab.get(), CAP_IAB_AMB, process.ambient, max);
    set_iab_bits(facts.iab.get(), CAP_IAB_BOUND, ~process.bounding, max);
    facts.has_ambient = process.has_ambient;
    facts.securebits_known = facts.mode_known = false;
    facts.no_new_privs = process.no_new_privs;
    facts.uid = process.uid;
    facts.euid = process.euid;
    facts.gid = process.gid;
    facts.groups = process.groups;
    facts.group_count = process.group_count;
}

// The JSON form, out of the text's way (cold: small, and never inlined
// into the text's path).  A fact the report cannot give is {"unknown":"WHY"} in
// place of its value, never a value made up: "unobservable" (the kernel
// does not show it for another process), "unsupported" (the kernel lacks
// it), "unread" (it was not or could not be read), and for a name
// "unnamed" (the database has none), "unreadable" (the database could not
// be read) or "unmapped" (the user namespace does not map the id).

[[gnu::cold]] void json_put_unknown(JsonLine& line, const char* why) {
    json_open(line, '{');
    json_key(line, "unknown");
    json_put_string(why);
    json_close(line, '}');
}

[[gnu::cold]] void json_field_unknown(JsonLine& line, const char* key, const char* why) {
    json_key(line, key);
    json_put_unknown(line, why);
}

// {"id":N,"name":NAME}, the name as the text's lookups found it.
[[gnu::cold]] void json_put_named(JsonLine& line, unsigned id, const char* name) {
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

[[gnu::cold]] void json_put_group(void* context, gid_t gid, const char* name) {
    JsonLine& line = *static_cast<JsonLine*>(context);
    json_item(line);
    json_put_named(line, gid, name);
}

[[gnu::cold]] void json_field_flag(JsonLine& line, const char* key, int value) {
    if (value < 0) return json_field_unknown(line, key, "unsupported");
    json_field_bool(line, key, value != 0);
}

// The members every report of a process begins with: which process, and
// its sets as the "Current:" text and as masks.
[[gnu::cold]] void json_begin_report(JsonLine& line, const char* type, const RunState& state,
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
[[gnu::cold]] void json_put_vectors(JsonLine& line, const ReportFacts& facts) {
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
[[gnu::cold]] void json_put_securebits(JsonLine& line, int bits) {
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

[[gnu::cold]] void json_put_privilege_flags(JsonLine& line, const ReportFacts& facts) {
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

[[gnu::cold]] void json_put_ids(JsonLine& line, const ReportFacts& facts) {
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

[[gnu::cold]] void json_put_mode(JsonLine& line, const ReportFacts& facts) {
    if (!facts.mode_known) return json_field_unknown(line, "mode", "unobservable");
    json_key(line, "mode");
    json_open(line, '{');
    json_field_text(line, "name", cap_mode_name(facts.mode));
    json_field_number(line, "number", static_cast<unsigned>(facts.mode));
    json_close(line, '}');
}

// This process's sets and tuple for one object: read in full before any of
// it is written, each failure ending the run with the text form's message.
[[gnu::cold]] void read_own_caps(ReportFacts& facts) {
    facts.caps.reset(report_proc_caps());
    facts.iab.reset(cap_iab_get_proc());
    if (!facts.iab) fail_perror("failed to get IAB for process");
    facts.has_ambient = read_ambient(0) >= 0;
}

[[gnu::cold]] void json_current(const RunState& state, const ReportFacts& facts) {
    JsonLine line;
    json_begin_report(line, "current", state, facts);
    json_put_vectors(line, facts);
    json_end(line);
}

[[gnu::cold]] void json_state(const RunState& state, const ReportFacts& facts) {
    JsonLine line;
    json_begin_report(line, "state", state, facts);
    json_put_vectors(line, facts);
    json_put_privilege_flags(line, facts);
    json_put_ids(line, facts);
    json_put_mode(line, facts);
    json_end(line);
}

}  // namespace

void print_current() {
    CapSetPtr set(report_proc_caps());
    print_set_text(set.get());
}

void print_iab() {
    CapIabPtr iab(cap_iab_get_proc());
    if (!iab) fail_perror("failed to get IAB for process");
    print_iab_text(iab.get());
}

void list_vector(const char* label, int (*probe)(cap_value_t)) {
    ReportText out;
    put_vector(out, label, probe);
    flush_text(out);
}

void cmd_current(RunState& state, const Arg&) {
    if (state.json) {
        ReportFacts facts;
        if (state.subject == 0)
            read_own_caps(facts);
        else
            read_other(state.subject, facts);
        return json_current(state, facts);
    }
    if (state.subject == 0) {
        print_current();
        print_iab();
        return;
    }
    ReportFacts facts;
    read_other(state.subject, facts);
    print_set_text(facts.caps.get());
    print_iab_text(facts.iab.get());
}

// The lines go out in four writes, each made before a read of this process
// that may end the run (the sets, the IAB tuple), so that a failure never
// swallows lines already made.
void cmd_print(RunState& state, const Arg&) {
    const bool own = state.subject == 0;
    ReportFacts facts;
    if (state.json) {
        if (own) {
            read_own_caps(facts);
            read_own_rest(facts);
        } else {
            read_other(state.subject, facts);
        }
        return json_state(state, facts);
    }
    if (!own) read_other(state.subject, facts);
    if (own) facts.caps.reset(report_proc_caps());
    print_set_text(facts.caps.get());
    if (own) read_own_vectors(facts);
    print_vectors_and_iab(facts);
    if (own) read_own_rest(facts);
    ReportText out;
    put_securebits(out, facts);
    put_ids(out, facts);
    put_groups(out, facts);
    put_mode(out, facts);
    flush_text(out);
}
