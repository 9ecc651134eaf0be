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
#include "report_text.h"

namespace {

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

// has_ambient: whether the kernel has an ambient vector.
void put_securebits(ReportText& out, bool has_ambient) {
    const int bits = cap_get_secbits();
    // A kernel without securebits does not know the option (EINVAL); any
    // other refusal says nothing about them.
    if (bits < 0 && errno != EINVAL) fail_perror("failed to read securebits");
    if (bits < 0) {
        put_literal(out, "[Securebits ABI not supported]\n");
        const int keep = prctl(PR_GET_KEEPCAPS);
        if (keep < 0)
            put_literal(out, "[Keepcaps ABI not supported]\n");
        else
            put_text(out, keep ? " prctl-keep-caps: yes (locking not supported)\n"
                               : " prctl-keep-caps: no (locking not supported)\n");
        return;
    }
    const unsigned long value = static_cast<unsigned long>(bits);
    char digits[33];
    unsigned count = 0;
    for (unsigned long rest = value; rest != 0 || count == 0; rest >>= 1) ++count;
    for (unsigned i = 0; i < count; ++i) digits[i] = (value >> (count - 1 - i)) & 1 ? '1' : '0';
    const int no_new_privs = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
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
    put_signed(out, no_new_privs);
    put_literal(out, ")\n");
    put_securebit_lines(out, bits, has_ambient);
}

void put_ids(ReportText& out) {
    // Each lookup answers in the same storage, so when the ids differ the first name is copied
    // before the second lookup overwrites it; the usual process, whose ids are equal, needs one
    // lookup only.
    uid_t uid = 0, euid = 0, saved = 0;
    getresuid(&uid, &euid, &saved);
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
    const gid_t gid = getgid();
    put_literal(out, "\ngid=");
    put_named(out, gid, group_name(gid));
    put_literal(out, "\n");
}

// The supplementary groups, as many as the kernel holds: the list is sized
// by asking first and asked again should it have grown in between.
void put_groups(ReportText& out) {
    gid_t* list = nullptr;
    int count = 0;
    for (;;) {
        const int room = getgroups(0, nullptr);
        if (room <= 0) break;
        free(list);
        list = static_cast<gid_t*>(malloc(sizeof(gid_t) * static_cast<size_t>(room)));
        if (!list) break;
        count = getgroups(room, list);
        if (count >= 0 || errno != EINVAL) break;
    }
    put_literal(out, "groups=");
    put_named_groups(out, list, count > 0 ? static_cast<size_t>(count) : 0);
    put_literal(out, "\n");
    free(list);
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

// "Current IAB: TEXT\n", or the end of the run when there is no text.
void print_iab_text(cap_iab_t iab) {
    CapTextPtr text(cap_iab_to_text(iab));
    if (!text) fail_perror("failed to obtain text for IAB");
    print_labelled("Current IAB: ", text.get());
}

// The bounding and ambient lines and the IAB line from one read of the
// two vectors: each capability is probed once, not once for its vector's
// line and again for the tuple.  Should that read fail, the lines are
// made by probing each vector, as list_vector does, before the IAB
// line's own read ends the run.  True when the kernel has an ambient
// vector.
bool print_vectors_and_iab() {
    ReportText out;
    CapIabPtr iab(cap_iab_get_proc());
    if (!iab) {
        put_vector(out, "Bounding", read_bound);
        put_vector(out, "Ambient", read_ambient);
        flush_text(out);
        print_iab();
        return read_ambient(0) >= 0;
    }
    const int max = kernel_cap_count();
    const bool has_ambient = read_ambient(0) >= 0;
    put_vector(out, "Bounding", [&](cap_value_t cap) {
        return cap < max ? 1 - cap_iab_get_vector(iab.get(), CAP_IAB_BOUND, cap) : -1;
    });
    put_vector(out, "Ambient", [&](cap_value_t cap) {
        return has_ambient && cap < max ? cap_iab_get_vector(iab.get(), CAP_IAB_AMB, cap) : -1;
    });
    flush_text(out);
    print_iab_text(iab.get());
    return has_ambient;
}

}  // namespace

void print_current() {
    CapSetPtr set(report_proc_caps());
    CapTextPtr text(cap_to_text(set.get(), nullptr));
    // A report that cannot say what the process holds must not look complete.
    if (!text) fail_perror("failed to obtain text for capabilities");
    print_labelled("Current: ", text.get());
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

void cmd_current(RunState&, const Arg&) {
    print_current();
    print_iab();
}

// The lines go out in four writes, each made before a read that may end
// the run (the sets, the IAB tuple), so that a failure never swallows lines
// already made.
void cmd_print(RunState&, const Arg&) {
    print_current();
    const bool has_ambient = print_vectors_and_iab();
    ReportText out;
    put_securebits(out, has_ambient);
    put_ids(out);
    put_groups(out);
    const cap_mode_t mode = cap_get_mode();
    put_literal(out, "Guessed mode: ");
    put_text(out, cap_mode_name(mode));
    put_literal(out, " (");
    put_signed(out, static_cast<int>(mode));
    put_literal(out, ")\n");
    flush_text(out);
}
