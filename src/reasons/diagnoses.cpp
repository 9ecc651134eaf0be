// The reasons a step is refused.  Each check restates one rule of the
// kernel (capabilities(7), capset(2), prctl(2), user_namespaces(7),
// execve(2)) or of the library, against the state before the step; more
// than one may apply.
#include "diagnoses.h"
#include "exec_reasons.h"

#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "accounts.h"
#include "caplib.h"

namespace {

// Beside caplib.h's: the capabilities the diagnoses name by number.
constexpr cap_value_t kelrun_cap_setgid = 6;

// One reason, after those before it.
void reason(TraceLine& line, const char* text) {
    put_separator(line);
    put(line, text);
}

// A reason whose "%s" is one of the tool's own words.
void reason_word(TraceLine& line, const char* form, const char* word) {
    put_separator(line);
    put_form(line, form, [&] { put(line, word); });
}

// A reason whose "%s" is the names of mask; none when mask is empty.
void reason_names(TraceLine& line, uint64_t mask, const char* form) {
    if (mask == 0) return;
    put_separator(line);
    put_form(line, form, [&] { put_names(line, mask); });
}

// A reason whose "[%s]" is text, escaped.
void reason_quoted(TraceLine& line, const char* form, const char* text) {
    put_separator(line);
    put_form(line, form, [&] {
        char shown[1024];
        show_in_one_line(text, shown, sizeof shown);
        put(line, shown);
    });
}

// The library's fixup raises CAP_SETPCAP in effective for "--caps=",
// "--inh=" and "--drop=" when it is permitted, unless "--strict" is on;
// the library's own calls raise it whenever it is permitted.
bool setpcap_usable(const Snapshot& before, bool fixup) {
    return (before.effective & cap_bit(kelrun_cap_setpcap)) ||
           (fixup && (before.permitted & cap_bit(kelrun_cap_setpcap)));
}

// "the kernel has no capability CAPS (it knows capabilities 0 to LAST)",
// CAPS written by name.
template <typename Name>
void reason_no_such_cap(TraceLine& line, const Snapshot& before, Name name) {
    put_separator(line);
    put_form(line, "the kernel has no capability %s (it knows capabilities 0 to %s)", name, [&] {
        put_number(line, static_cast<unsigned long>(__builtin_popcountll(before.known)) - 1);
    });
}

void reason_unknown_to_kernel(TraceLine& line, uint64_t mask, const Snapshot& before) {
    const uint64_t unknown = mask & ~before.known;
    if (unknown != 0) reason_no_such_cap(line, before, [&] { put_names(line, unknown); });
}

// The mask of one capability number; a number past 63, which is no bit of
// a mask and no kernel's, is the reason itself, shown as it was given.
uint64_t cap_mask_of(TraceLine& line, int cap, const Snapshot& before) {
    if (cap >= 0 && cap < 64) return cap_bit(cap);
    reason_no_such_cap(line, before, [&] { put_number(line, static_cast<unsigned long>(cap)); });
    return 0;
}

// The capabilities a comma list names, read as the list commands read it;
// false (with the reason written) when a name is unknown to the library.
bool listed_caps(TraceLine& line, const char* list, uint64_t* mask, const Snapshot& before) {
    *mask = 0;
    bool known = true;
    const bool read = for_each_listed_cap(
        list, [&](const char*, cap_value_t cap) { *mask |= cap_mask_of(line, cap, before); },
        [&](const char* name) {
            reason_quoted(line, "velquor knows no capability [%s]", name);
            known = false;
        });
    return read && known;
}

// The capabilities of a "--drop=", "--addamb=" or "--delamb=" list, "all"
// being every capability in all.
bool list_or_all(TraceLine& line, const char* value, uint64_t all, uint64_t* mask,
                 const Snapshot& before) {
    *mask = all;
    return strcmp(value, "all") == 0 || listed_caps(line, value, mask, before);
}

// The number of a numeric command, read as its handler reads it.
bool number_of(TraceLine& line, const Arg& arg, unsigned* number) {
    if (read_nonneg(arg.value, number)) return true;
    reason(line, "the value is not a number");
    return false;
}

// capset(2): the new inheritable set stays within the old one and the
// bounding vector, and, without CAP_SETPCAP, within the old permitted set.
void inheritable_reasons(TraceLine& line, uint64_t wanted, const Snapshot& before, bool setpcap) {
    const uint64_t known = wanted & before.known;
    reason_names(line, known & ~(before.inheritable | before.bounding),
                 "%s not in the bounding vector, so it cannot become inheritable");
    if (!setpcap)
        reason_names(line, known & ~(before.inheritable | before.permitted) & before.bounding,
                     "%s beyond permitted needs cap_setpcap to become inheritable");
}

void ambient_raise_reasons(TraceLine& line, uint64_t wanted, uint64_t inheritable,
                           const Snapshot& before) {
    if (!before.ambient_supported) return reason(line, "this kernel has no ambient vector");
    reason_unknown_to_kernel(line, wanted, before);
    if (before.securebits >= 0 && (before.securebits & SECBIT_NO_CAP_AMBIENT_RAISE))
        reason(line, "the securebit no-ambient-raise is set");
    const uint64_t known = wanted & before.known;
    reason_names(line, known & ~before.permitted,
                 "%s not permitted, and an ambient capability must be");
    reason_names(line, known & ~inheritable,
                 "%s not inheritable, and an ambient capability must be");
}

uint64_t vector_mask(cap_iab_t iab, cap_iab_vector_t vector) {
    uint64_t mask = 0;
    for (int cap = 0; cap < 64; ++cap)
        if (cap_iab_get_vector(iab, vector, cap) == 1) mask |= cap_bit(cap);
    return mask;
}

void ambient_reasons(TraceLine& line, const Arg& arg, const Snapshot& before, bool raise) {
    // Without the vector nothing else matters.
    if (!before.ambient_supported) return reason(line, "this kernel has no ambient vector");
    uint64_t wanted = 0;
    if (!list_or_all(line, arg.value, before.known, &wanted, before)) return;
    if (raise)
        ambient_raise_reasons(line, wanted, before.inheritable, before);
    else
        reason_unknown_to_kernel(line, wanted, before);
}

// prctl(2), PR_SET_SECUREBITS: CAP_SETPCAP, no unknown bits, no change to
// a locked flag, and a lock once set stays set.  A kernel that knows the
// exec flags asks CAP_SETPCAP only of a change to another bit.
void securebits_reasons(TraceLine& line, unsigned wanted, const Snapshot& before) {
    const bool exec_known = kernel_knows_exec_securebits(before.securebits);
    const unsigned old = before.securebits < 0 ? 0 : static_cast<unsigned>(before.securebits);
    const bool privileged =
        !exec_known || ((old ^ wanted) & ~static_cast<unsigned>(VQ_SECBITS_EXEC));
    if (privileged && !setpcap_usable(before, true))
        reason(line, "securebits need cap_setpcap, which is not permitted");
    const unsigned known = exec_known ? VQ_SECBITS_CLASSIC | VQ_SECBITS_EXEC : VQ_SECBITS_CLASSIC;
    if (wanted & ~known)
        reason_word(line, "the kernel knows only the securebits %s", exec_known ? "0xfff" : "0xff");
    if (before.securebits < 0) return;
    for (int bit = 0; bit < VQ_SECBITS_NAMED; bit += 2) {
        const unsigned flag = 1u << bit, lock = 1u << (bit + 1);
        if ((old & lock) && ((old ^ wanted) & flag))
            reason_word(line, "the securebit %s is locked", securebit_name(bit));
        if ((old & lock) && !(wanted & lock))
            reason_word(line, "the lock %s cannot be cleared", securebit_name(bit + 1));
    }
}

// "the library has no mode [NAME]; its modes are A, B, C and D", from the
// library's list: modes run from 1, and the first named "UNKNOWN" ends it.
// Whether the library has a mode of that name, as "--mode=" looks for it.
bool mode_named(const char* name) {
    for (int mode = 1;; ++mode) {
        const char* known = cap_mode_name(static_cast<cap_mode_t>(mode));
        if (strcmp(known, "UNKNOWN") == 0) return false;
        if (strcmp(known, name) == 0) return true;
    }
}

void reason_no_such_mode(TraceLine& line, const char* name) {
    int count = 1;
    while (strcmp(cap_mode_name(static_cast<cap_mode_t>(count)), "UNKNOWN") != 0) ++count;
    put_separator(line);
    put_form(
        line, "the library has no mode [%s]; its modes are %s",
        [&] {
            char shown[1024];
            show_in_one_line(name, shown, sizeof shown);
            put(line, shown);
        },
        [&] {
            for (int mode = 1; mode < count; ++mode) {
                if (mode > 1) put(line, mode + 1 == count ? " and " : ", ");
                put(line, cap_mode_name(static_cast<cap_mode_t>(mode)));
            }
        });
}

// A reason where the user namespace's map does not hold id; none where
// /proc cannot tell: a kernel without the file has no namespaces to
// refuse it.
void reason_unmapped(TraceLine& line, bool user, const char* what, unsigned id) {
    if ((user ? uid_map_holds(id) : gid_map_holds(id)) != 0) return;
    put_separator(line);
    put_form(
        line, "%s %s is not mapped in this user namespace (%s)", [&] { put(line, what); },
        [&] { put_number(line, id); },
        [&] { put(line, user ? "/proc/self/uid_map" : "/proc/self/gid_map"); });
}

// user_namespaces(7): a namespace whose setgroups file says "deny".
void reason_setgroups_denied(TraceLine& line) {
    if (setgroups_denied())
        reason(line, "this user namespace denies setgroups (/proc/self/setgroups)");
}

void reason_missing(TraceLine& line, const Snapshot& before, int cap, bool velquor_raises) {
    const uint64_t need = velquor_raises ? before.permitted : before.effective;
    reason_names(line, cap_bit(cap) & ~need,
                 velquor_raises ? "%s is not permitted" : "%s is not effective");
}

bool is_one_of(unsigned id, const unsigned* ids) {
    return id == ids[0] || id == ids[1] || id == ids[2];
}

// setuid(2) and setgid(2) without the capability: only to the real or saved id.
void id_reasons(TraceLine& line, const Arg& arg, const Snapshot& before, bool user,
                bool velquor_raises) {
    unsigned id = 0;
    if (!number_of(line, arg, &id)) return;
    reason_unmapped(line, user, user ? "uid" : "gid", id);
    const unsigned* ids = user ? before.uid : before.gid;
    // setresuid, which the library calls, lets each id become any of the
    // three it had.
    const bool allowed = velquor_raises ? is_one_of(id, ids) : id == ids[0] || id == ids[2];
    if (!allowed)
        reason_missing(line, before, user ? kelrun_cap_setuid : kelrun_cap_setgid, velquor_raises);
}

}  // namespace

// execve(2): the file must exist, be executable to the effective ids and
// lie on a mount that allows execution.
void put_exec_reasons(TraceLine& line, const char* path) {
    struct statx file;
    if (!file_status(path, &file)) return reason_quoted(line, "no such program [%s]", path);
    if (S_ISDIR(file.stx_mode))
        return reason_quoted(line, "[%s] is a directory, not a program", path);
    // access(2) refuses execution on a noexec mount too.
    if (access(path, X_OK) != 0)
        reason_quoted(line, "[%s] is not executable by this process (or its mount forbids it)",
                      path);
}

// One diagnosis a row, in the order of the table.

void diagnose_drop(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before) {
    uint64_t wanted = 0;
    if (!list_or_all(line, arg.value, before.bounding, &wanted, before)) return;
    reason_unknown_to_kernel(line, wanted, before);
    if (setpcap_usable(before, !state.strict)) return;
    if (state.strict && (before.permitted & cap_bit(kelrun_cap_setpcap)))
        reason(line, "a bounding drop needs cap_setpcap in effective, and --strict leaves it out");
    else
        reason(line, "a bounding drop needs cap_setpcap in effective, and it is not permitted");
}

void diagnose_addamb(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    ambient_reasons(line, arg, before, true);
}

void diagnose_delamb(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    ambient_reasons(line, arg, before, false);
}

void diagnose_noamb(TraceLine& line, const RunState&, const Arg&, const Snapshot& before) {
    if (!before.ambient_supported) reason(line, "this kernel has no ambient vector");
}

void diagnose_inh(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before) {
    if (arg.value[0] == '\0' || strcmp(arg.value, "none") == 0) return;
    uint64_t wanted = 0;
    if (!listed_caps(line, arg.value, &wanted, before)) return;
    reason_unknown_to_kernel(line, wanted, before);
    inheritable_reasons(line, wanted, before, setpcap_usable(before, !state.strict));
}

void diagnose_caps(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before) {
    CapSetPtr wanted(cap_from_text(arg.value));
    if (!wanted) return reason(line, "velquor cannot read the capability text");
    const uint64_t effective = flag_mask(wanted.get(), CAP_EFFECTIVE);
    const uint64_t permitted = flag_mask(wanted.get(), CAP_PERMITTED);
    const uint64_t inheritable = flag_mask(wanted.get(), CAP_INHERITABLE);
    reason_unknown_to_kernel(line, effective | permitted | inheritable, before);
    reason_names(line, permitted & before.known & ~before.permitted,
                 "%s not in permitted, and nothing raises a capability into permitted");
    reason_names(line, effective & before.known & ~permitted, "%s effective but not permitted");
    inheritable_reasons(line, inheritable, before, setpcap_usable(before, !state.strict));
}

void diagnose_mode(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    if (arg.value[0] != '=') return;
    if (!mode_named(arg.value + 1)) return reason_no_such_mode(line, arg.value + 1);
    if (strcmp(arg.value + 1, "LEGACY") == 0) return securebits_reasons(line, 0, before);
    if (!setpcap_usable(before, true))
        reason(line, "a mode needs cap_setpcap, which is not permitted");
    if (before.securebits > 0 && (before.securebits & VQ_SECBITS_CLASSIC_LOCKS))
        reason(line, "a securebit lock is set already");
}

void diagnose_keep(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    unsigned wanted = 0;
    if (!number_of(line, arg, &wanted)) return;
    if (wanted > 1) reason(line, "keep-caps is 0 or 1");
    if (before.securebits >= 0 && (before.securebits & SECBIT_KEEP_CAPS_LOCKED))
        reason(line, "keep-caps is locked (securebit keep-caps-locked)");
}

void diagnose_chroot(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    reason_missing(line, before, kelrun_cap_sys_chroot, true);
    struct statx target;
    if (!file_status(arg.value, &target))
        reason_quoted(line, "no directory [%s]", arg.value);
    else if (!S_ISDIR(target.stx_mode))
        reason_quoted(line, "[%s] is not a directory", arg.value);
}

void diagnose_secbits(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    unsigned wanted = 0;
    if (number_of(line, arg, &wanted)) securebits_reasons(line, wanted, before);
}

void diagnose_uid(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    id_reasons(line, arg, before, true, false);
}

void diagnose_cap_uid(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    id_reasons(line, arg, before, true, true);
}

void diagnose_gid(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    id_reasons(line, arg, before, false, false);
}

// Each number of the list read as the handler reads it, saturated to 32
// bits (4294967297 asks the kernel for 4294967295, not for 1).
void diagnose_groups(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    reason_setgroups_denied(line);
    reason_missing(line, before, kelrun_cap_setgid, false);
    char* copy = strdup(arg.value);
    if (!copy) return;
    bool reported = false;
    for_each_item(copy, [&](char* item) {
        gid_t id = 0;
        if (reported || !group_item_id(item, &id) || gid_map_holds(id) != 0) return;
        reason_unmapped(line, false, "group", id);
        reported = true;
    });
    free(copy);
}

void diagnose_user(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    UserEntry entry{};
    const Lookup found = user_by_name(arg.value, &entry);
    // A database that could not be read says nothing about the name.
    if (found == Lookup::failed)
        return reason_quoted(line, "user [%s] could not be looked up", arg.value);
    if (found == Lookup::none)
        return reason_quoted(line, "no user [%s] in the user database", arg.value);
    reason_setgroups_denied(line);
    reason_missing(line, before, kelrun_cap_setgid, true);
    reason_unmapped(line, false, "gid", entry.gid);
    if (!is_one_of(entry.uid, before.uid)) reason_missing(line, before, kelrun_cap_setuid, true);
    reason_unmapped(line, true, "uid", entry.uid);
}

void diagnose_iab(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    CapIabPtr iab(cap_iab_from_text(arg.value));
    if (!iab) return reason(line, "velquor cannot read the IAB text");
    const uint64_t inheritable = vector_mask(iab.get(), CAP_IAB_INH);
    const uint64_t ambient = vector_mask(iab.get(), CAP_IAB_AMB);
    const uint64_t blocked = vector_mask(iab.get(), CAP_IAB_BOUND);
    reason_unknown_to_kernel(line, inheritable | ambient | blocked, before);
    const bool setpcap = setpcap_usable(before, true);
    inheritable_reasons(line, inheritable, before, setpcap);
    if (!setpcap && (blocked & before.bounding))
        reason(line, "a bounding drop needs cap_setpcap, which is not permitted");
    if (ambient) ambient_raise_reasons(line, ambient, inheritable, before);
}

namespace {

void put_seen_mask(TraceLine& line, const char* label, uint64_t mask, const Snapshot& before) {
    put(line, label);
    put_mask(line, mask, before.known);
}

// The capability an assertion names; false (with what it saw written)
// when the library does not know it.
bool names_cap(TraceLine& line, const Arg& arg) {
    cap_value_t cap = 0;
    if (cap_from_name(arg.value, &cap) == 0) return true;
    reason_quoted(line, "velquor knows no capability [%s]", arg.value);
    return false;
}

bool names_number(TraceLine& line, const Arg& arg) {
    unsigned id = 0;
    if (read_nonneg(arg.value, &id)) return true;
    put(line, "the value is not a number");
    return false;
}

}  // namespace

void seen_bounding(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    if (names_cap(line, arg)) put_seen_mask(line, "bounding = ", before.bounding, before);
}

void seen_ambient_vector(TraceLine& line, const RunState&, const Arg&, const Snapshot&) {
    put(line, "this kernel has no ambient vector");
}

void seen_supported(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    if (!names_cap(line, arg)) return;
    put(line, "the kernel knows ");
    put_number(line, static_cast<unsigned long>(__builtin_popcountll(before.known)));
    put(line, " capabilities");
}

void seen_permitted(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    if (names_cap(line, arg)) put_seen_mask(line, "permitted = ", before.permitted, before);
}

void seen_inheritable(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    if (names_cap(line, arg)) put_seen_mask(line, "inheritable = ", before.inheritable, before);
}

void seen_ambient(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    if (!names_cap(line, arg)) return;
    if (!before.ambient_supported) return put(line, "this kernel has no ambient vector");
    put_seen_mask(line, "ambient = ", before.ambient, before);
}

void seen_uid(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    if (!names_number(line, arg)) return;
    put(line, "uid ");
    put_ids(line, before.uid);
}

void seen_gid(TraceLine& line, const RunState&, const Arg& arg, const Snapshot& before) {
    if (!names_number(line, arg)) return;
    put(line, "gid ");
    put_ids(line, before.gid);
}

void seen_no_new_privs(TraceLine& line, const RunState&, const Arg&, const Snapshot&) {
    put(line, "no-new-privs is not set");
}

void seen_mode(TraceLine& line, const RunState&, const Arg&, const Snapshot&) {
    put(line, "mode ");
    put(line, cap_mode_name(cap_get_mode()));
}
