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
#include "report.h"
#include "report_facts.h"
#include "report_text.h"

const char* user_name(uid_t uid) {
    if (uid_unmapped(uid)) return unmapped_mark;
    UserEntry entry{};
    const Lookup result = user_by_id(uid, &entry);
    return result == Lookup::found ? entry.name : result == Lookup::none ? unnamed : unreadable;
}

namespace {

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

// This process's sets and tuple for one object: read in full before any of
// it is written, each failure ending the run with the text form's message.
[[gnu::cold]] void read_own_caps(ReportFacts& facts) {
    facts.caps.reset(report_proc_caps());
    facts.iab.reset(cap_iab_get_proc());
    if (!facts.iab) fail_perror("failed to get IAB for process");
    facts.has_ambient = read_ambient(0) >= 0;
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
