// The reasons a step is refused.  Each check restates one rule of the
// kernel (capabilities(7), capset(2), prctl(2), user_namespaces(7),
// execve(2)) or of the library, against the state read once the step was
// refused, and what the handler made of its value; more than one may apply.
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

#include "caplib.h"
#include "reason_line.h"
#include "snapshot.h"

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
bool setpcap_usable(const Snapshot& now, bool fixup) {
    return (now.effective & cap_bit(kelrun_cap_setpcap)) ||
           (fixup && (now.permitted & cap_bit(kelrun_cap_setpcap)));
}

// "the kernel has no capability CAPS (it knows capabilities 0 to LAST)",
// CAPS written by name.
template <typename Name>
void reason_no_such_cap(TraceLine& line, const Snapshot& now, Name name) {
    put_separator(line);
    put_form(line, "the kernel has no capability %s (it knows capabilities 0 to %s)", name, [&] {
        put_number(line, static_cast<unsigned long>(__builtin_popcountll(now.known)) - 1);
    });
}

void reason_unknown_to_kernel(TraceLine& line, uint64_t mask, const Snapshot& now) {
    const uint64_t unknown = mask & ~now.known;
    if (unknown != 0) reason_no_such_cap(line, now, [&] { put_names(line, unknown); });
}

// A capability number past 63, which is no bit of a mask and no kernel's,
// is a reason itself, shown as it was given.
void reason_beyond(TraceLine& line, const ValueRead& read, const Snapshot& now) {
    if (read.beyond == 0) return;
    reason_no_such_cap(line, now,
                       [&] { put_number(line, static_cast<unsigned long>(read.beyond)); });
}

// The name the handler did not know, and the names it may stand for
// unless its hint said them already; false when there is one.
bool names_known(TraceLine& line, const ValueRead& read) {
    if (!read.unknown) return true;
    reason_quoted(line, "velquor knows no capability [%s]", read.unknown);
    const Hint guess = read.hinted ? Hint{} : cap_name_hint(read.unknown);
    if (guess.kind == HintKind::guess)
        put_form(line, "; did you mean %s?", [&] { put(line, guess.subject); });
    return false;
}

// A text the library refused, and what its own reading says is wrong
// with it, escaped.
void reason_text_fault(TraceLine& line, const char* what, const ValueRead& read) {
    reason(line, what);
    if (!read.fault) return;
    char shown[2048];
    show_in_one_line(read.fault, shown, sizeof shown);
    put(line, ": ");
    put(line, shown);
}

// What a list command named, once its names are all known: the number
// past a mask and those the kernel lacks.
bool listed_caps(TraceLine& line, const ValueRead& read, const Snapshot& now) {
    if (!names_known(line, read)) return false;
    reason_beyond(line, read, now);
    reason_unknown_to_kernel(line, read.caps[0], now);
    return true;
}

// The number of a numeric command, as its handler read it.
bool number_of(TraceLine& line, const ValueRead& read, unsigned* number) {
    *number = read.number;
    if (read.has_number) return true;
    reason(line, "the value is not a number");
    return false;
}

// capset(2): the new inheritable set stays within the old one and the
// bounding vector, and, without CAP_SETPCAP, within the old permitted set.
void inheritable_reasons(TraceLine& line, uint64_t wanted, const Snapshot& now, bool setpcap) {
    const uint64_t known = wanted & now.known;
    reason_names(line, known & ~(now.inheritable | now.bounding),
                 "%s not in the bounding vector, so it cannot become inheritable");
    if (!setpcap)
        reason_names(line, known & ~(now.inheritable | now.permitted) & now.bounding,
                     "%s beyond permitted needs cap_setpcap to become inheritable");
}

// What keeps the ambient vector out of the reasons, as the one reason: a
// kernel without one, or a read refused otherwise (a filter's), which says
// nothing of the kernel; false when it was read.
bool reason_ambient_missing(TraceLine& line, const Snapshot& now) {
    if (!now.ambient_read)
        reason(line, "the ambient vector cannot be read");
    else if (!now.ambient_supported)
        reason(line, "this kernel has no ambient vector");
    return !now.ambient_read || !now.ambient_supported;
}

void ambient_raise_reasons(TraceLine& line, uint64_t wanted, uint64_t inheritable,
                           const Snapshot& now) {
    if (reason_ambient_missing(line, now)) return;
    reason_unknown_to_kernel(line, wanted, now);
    if (now.securebits >= 0 && (now.securebits & SECBIT_NO_CAP_AMBIENT_RAISE))
        reason(line, "the securebit no-ambient-raise is set");
    const uint64_t known = wanted & now.known;
    reason_names(line, known & ~now.permitted,
                 "%s not permitted, and an ambient capability must be");
    reason_names(line, known & ~inheritable,
                 "%s not inheritable, and an ambient capability must be");
}

void ambient_reasons(TraceLine& line, const ValueRead& read, const Snapshot& now, bool raise) {
    // Without the vector nothing else matters.
    if (reason_ambient_missing(line, now)) return;
    if (!names_known(line, read)) return;
    reason_beyond(line, read, now);
    if (raise)
        ambient_raise_reasons(line, read.caps[0], now.inheritable, now);
    else
        reason_unknown_to_kernel(line, read.caps[0], now);
}

// prctl(2), PR_SET_SECUREBITS: CAP_SETPCAP, no unknown bits, no change to
// a locked flag, and a lock once set stays set.  A kernel that knows the
// exec flags asks CAP_SETPCAP only of a change to another bit.
void securebits_reasons(TraceLine& line, unsigned wanted, const Snapshot& now) {
    const bool exec_known = kernel_knows_exec_securebits(now.securebits);
    const unsigned old = now.securebits < 0 ? 0 : static_cast<unsigned>(now.securebits);
    const bool privileged =
        !exec_known || ((old ^ wanted) & ~static_cast<unsigned>(VQ_SECBITS_EXEC));
    if (privileged && !setpcap_usable(now, true))
        reason(line, "securebits need cap_setpcap, which is not permitted");
    const unsigned known = exec_known ? VQ_SECBITS_CLASSIC | VQ_SECBITS_EXEC : VQ_SECBITS_CLASSIC;
    if (wanted & ~known)
        reason_word(line, "the kernel knows only the securebits %s", exec_known ? "0xfff" : "0xff");
    if (now.securebits < 0) return;
    for (int bit = 0; bit < VQ_SECBITS_NAMED; bit += 2) {
        const unsigned flag = 1u << bit, lock = 1u << (bit + 1);
        if ((old & lock) && ((old ^ wanted) & flag))
            reason_word(line, "the securebit %s is locked", securebit_name(bit));
        if ((old & lock) && !(wanted & lock))
            reason_word(line, "the lock %s cannot be cleared", securebit_name(bit + 1));
    }
}

// "the library has no mode [NAME]; its modes are A, B, C and D".
void reason_no_such_mode(TraceLine& line, const char* name) {
    char told[512];
    tell_no_such_mode(name, told, sizeof told);
    reason_quoted(line, "%s", told);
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

void reason_missing(TraceLine& line, const Snapshot& now, int cap, bool velquor_raises) {
    const uint64_t need = velquor_raises ? now.permitted : now.effective;
    reason_names(line, cap_bit(cap) & ~need,
                 velquor_raises ? "%s is not permitted" : "%s is not effective");
}

bool is_one_of(unsigned id, const unsigned* ids) {
    return id == ids[0] || id == ids[1] || id == ids[2];
}

// setuid(2) and setgid(2) without the capability: only to the real or saved id.
void id_reasons(TraceLine& line, const ValueRead& read, const Snapshot& now, bool user,
                bool velquor_raises) {
    unsigned id = 0;
    if (!number_of(line, read, &id)) return;
    reason_unmapped(line, user, user ? "uid" : "gid", id);
    const unsigned* ids = user ? now.uid : now.gid;
    // setresuid, which the library calls, lets each id become any of the
    // three it had.
    const bool allowed = velquor_raises ? is_one_of(id, ids) : id == ids[0] || id == ids[2];
    if (!allowed)
        reason_missing(line, now, user ? kelrun_cap_setuid : kelrun_cap_setgid, velquor_raises);
}

}  // namespace

ExecState exec_state_of(const Snapshot& now) {
    ExecState state{};
    state.effective = now.effective;
    state.permitted = now.permitted;
    state.inheritable = now.inheritable;
    state.bounding = now.bounding;
    state.ambient = now.ambient;
    state.known = now.known;
    state.securebits = now.securebits > 0 ? static_cast<unsigned>(now.securebits) : 0;
    state.no_new_privs = now.no_new_privs == 1;
    memcpy(state.uid, now.uid, sizeof state.uid);
    memcpy(state.gid, now.gid, sizeof state.gid);
    state.group_count = now.group_count > 0 ? now.group_count : 0;
    state.groups = now.groups;
    return state;
}

// What execve makes of the state now for file.
ExecOutcome predicted_start(const Snapshot& now, const char* file) {
    // A "==" that finds no program on PATH never gets as far as execve.
    if (file == nullptr) {
        ExecOutcome none{};
        none.error = ENOENT;
        none.why = ExecRefusal::lookup;
        return none;
    }
    return predict_exec(exec_state_of(now), file);
}

namespace {

const char* kind_name(FileKind kind) {
    switch (kind) {
        case FileKind::directory:
            return "a directory";
        case FileKind::fifo:
            return "a FIFO";
        case FileKind::character_device:
            return "a character device";
        case FileKind::block_device:
            return "a block device";
        case FileKind::socket:
            return "a socket";
        case FileKind::other:
            break;
    }
    return "no regular file";
}

// The rule that refuses a start of file, by the outcome's reason.
void put_file_refusal(TraceLine& line, const ExecOutcome& outcome, const char* file) {
    switch (outcome.why) {
        case ExecRefusal::none:
            return;
        case ExecRefusal::lookup:
            if (outcome.error == ENOENT) return reason_quoted(line, "no such program [%s]", file);
            return reason_quoted(line, "[%s] cannot be looked up", file);
        case ExecRefusal::not_regular:
            put_separator(line);
            put_form(
                line, "[%s] is %s, not a program",
                [&] {
                    char shown[1024];
                    show_in_one_line(file, shown, sizeof shown);
                    put(line, shown);
                },
                [&] { put(line, kind_name(outcome.kind)); });
            return;
        case ExecRefusal::noexec_mount:
            return reason_quoted(line, "[%s] lies on a mount that forbids execution (noexec)",
                                 file);
        case ExecRefusal::not_executable:
            return reason_quoted(line, "[%s] is not executable by this process's ids", file);
        case ExecRefusal::no_interpreter:
            return reason_quoted(line, "[%s] names no interpreter on its #! line", file);
        case ExecRefusal::too_many_interpreters:
            return reason_quoted(line, "[%s] is a script of more than 5 nested interpreters", file);
        case ExecRefusal::file_caps_beyond_bounding:
            return reason_quoted(
                line,
                "the file capabilities of [%s] have the effective bit and ask for more than the bounding vector and the inheritable set grant",
                file);
    }
}

}  // namespace

void put_start_refusal(TraceLine& line, const ExecOutcome& outcome, const ValueRead& read) {
    if (!read.file) {
        if (read.unknown) reason_quoted(line, "no program [%s] on PATH", read.unknown);
        return;
    }
    if (outcome.interpreter[0] == '\0') return put_file_refusal(line, outcome, read.file);
    put_separator(line);
    put_form(
        line, "the interpreter of [%s]: %s",
        [&] {
            char shown[1024];
            show_in_one_line(read.file, shown, sizeof shown);
            put(line, shown);
        },
        [&] {
            mark_result(line);
            put_file_refusal(line, outcome, outcome.interpreter);
        });
}

// One diagnosis a row, in the order of the table.

void diagnose_drop(TraceLine& line, const RunState& state, const Snapshot& now) {
    if (!listed_caps(line, state.read, now)) return;
    if (setpcap_usable(now, !state.strict)) return;
    if (state.strict && (now.permitted & cap_bit(kelrun_cap_setpcap)))
        reason(line, "a bounding drop needs cap_setpcap in effective, and --strict leaves it out");
    else
        reason(line, "a bounding drop needs cap_setpcap in effective, and it is not permitted");
}

void diagnose_addamb(TraceLine& line, const RunState& state, const Snapshot& now) {
    ambient_reasons(line, state.read, now, true);
}

void diagnose_delamb(TraceLine& line, const RunState& state, const Snapshot& now) {
    ambient_reasons(line, state.read, now, false);
}

void diagnose_noamb(TraceLine& line, const RunState&, const Snapshot& now) {
    reason_ambient_missing(line, now);
}

void diagnose_inh(TraceLine& line, const RunState& state, const Snapshot& now) {
    if (!listed_caps(line, state.read, now)) return;
    inheritable_reasons(line, state.read.caps[0], now, setpcap_usable(now, !state.strict));
}

void diagnose_caps(TraceLine& line, const RunState& state, const Snapshot& now) {
    if (state.read.unreadable)
        return reason_text_fault(line, "velquor cannot read the capability text", state.read);
    const uint64_t effective = state.read.caps[0];
    const uint64_t permitted = state.read.caps[1];
    const uint64_t inheritable = state.read.caps[2];
    reason_unknown_to_kernel(line, effective | permitted | inheritable, now);
    reason_names(line, permitted & now.known & ~now.permitted,
                 "%s not in permitted, and nothing raises a capability into permitted");
    reason_names(line, effective & now.known & ~permitted, "%s effective but not permitted");
    inheritable_reasons(line, inheritable, now, setpcap_usable(now, !state.strict));
}

void diagnose_mode(TraceLine& line, const RunState& state, const Snapshot& now) {
    if (state.read.unknown) return reason_no_such_mode(line, state.read.unknown);
    if (!state.read.has_number) return;
    if (state.read.number == CAP_MODE_LEGACY) return securebits_reasons(line, 0, now);
    if (!setpcap_usable(now, true))
        reason(line, "a mode needs cap_setpcap, which is not permitted");
    if (now.securebits > 0 && (now.securebits & VQ_SECBITS_CLASSIC_LOCKS))
        reason(line, "a securebit lock is set already");
}

void diagnose_keep(TraceLine& line, const RunState& state, const Snapshot& now) {
    unsigned wanted = 0;
    if (!number_of(line, state.read, &wanted)) return;
    if (wanted > 1) reason(line, "keep-caps is 0 or 1");
    if (now.securebits >= 0 && (now.securebits & SECBIT_KEEP_CAPS_LOCKED))
        reason(line, "keep-caps is locked (securebit keep-caps-locked)");
}

void diagnose_chroot(TraceLine& line, const RunState& state, const Snapshot& now) {
    reason_missing(line, now, kelrun_cap_sys_chroot, true);
    const char* path = state.read.file;
    struct statx target;
    if (!file_status(path, &target))
        reason_quoted(line, "no directory [%s]", path);
    else if (!S_ISDIR(target.stx_mode))
        reason_quoted(line, "[%s] is not a directory", path);
}

void diagnose_secbits(TraceLine& line, const RunState& state, const Snapshot& now) {
    unsigned wanted = 0;
    if (number_of(line, state.read, &wanted)) securebits_reasons(line, wanted, now);
}

void diagnose_uid(TraceLine& line, const RunState& state, const Snapshot& now) {
    id_reasons(line, state.read, now, true, false);
}

void diagnose_cap_uid(TraceLine& line, const RunState& state, const Snapshot& now) {
    id_reasons(line, state.read, now, true, true);
}

void diagnose_gid(TraceLine& line, const RunState& state, const Snapshot& now) {
    id_reasons(line, state.read, now, false, false);
}

// The ids as the handler read them, saturated to 32 bits (4294967297 asks
// the kernel for 4294967295, not for 1), and those its names stand for.
void diagnose_groups(TraceLine& line, const RunState& state, const Snapshot& now) {
    if (state.read.user && state.read.lookup < 0)
        return reason_quoted(line, "group [%s] could not be looked up", state.read.user);
    if (state.read.user)
        return reason_quoted(line, "no group [%s] in the group database", state.read.user);
    reason_setgroups_denied(line);
    reason_missing(line, now, kelrun_cap_setgid, false);
    for (long i = 0; i < state.read.group_count; ++i) {
        if (gid_map_holds(state.read.groups[i]) != 0) continue;
        reason_unmapped(line, false, "group", state.read.groups[i]);
        return;
    }
}

void diagnose_user(TraceLine& line, const RunState& state, const Snapshot& now) {
    // A database that could not be read says nothing about the name.
    if (state.read.lookup < 0)
        return reason_quoted(line, "user [%s] could not be looked up", state.read.user);
    if (state.read.lookup == 0)
        return reason_quoted(line, "no user [%s] in the user database", state.read.user);
    reason_setgroups_denied(line);
    reason_missing(line, now, kelrun_cap_setgid, true);
    reason_unmapped(line, false, "gid", state.read.gid);
    if (!is_one_of(state.read.uid, now.uid)) reason_missing(line, now, kelrun_cap_setuid, true);
    reason_unmapped(line, true, "uid", state.read.uid);
}

void diagnose_iab(TraceLine& line, const RunState& state, const Snapshot& now) {
    if (state.read.unreadable)
        return reason_text_fault(line, "velquor cannot read the IAB text", state.read);
    const uint64_t inheritable = state.read.caps[0];
    const uint64_t ambient = state.read.caps[1];
    const uint64_t blocked = state.read.caps[2];
    reason_unknown_to_kernel(line, inheritable | ambient | blocked, now);
    const bool setpcap = setpcap_usable(now, true);
    inheritable_reasons(line, inheritable, now, setpcap);
    if (!setpcap && (blocked & now.bounding))
        reason(line, "a bounding drop needs cap_setpcap, which is not permitted");
    if (ambient) ambient_raise_reasons(line, ambient, inheritable, now);
}

void diagnose_cap_name(TraceLine& line, const RunState& state, const Snapshot&) {
    names_known(line, state.read);
}

void diagnose_number(TraceLine& line, const RunState& state, const Snapshot&) {
    unsigned number = 0;
    number_of(line, state.read, &number);
}

void diagnose_hand_off(TraceLine& line, const RunState& state, const Snapshot& now) {
    put_start_refusal(line, predicted_start(now, state.read.file), state.read);
}

namespace {

void put_seen_mask(TraceLine& line, const char* label, uint64_t mask, const Snapshot& now) {
    put(line, label);
    put_mask(line, mask, now.known);
}

// The capability an assertion names; false (with what it saw written)
// when the library does not know it.
bool names_cap(TraceLine& line, const RunState& state) { return names_known(line, state.read); }

bool names_number(TraceLine& line, const RunState& state) {
    if (state.read.has_number) return true;
    put(line, "the value is not a number");
    return false;
}

}  // namespace

void seen_bounding(TraceLine& line, const RunState& state, const Snapshot& now) {
    if (names_cap(line, state)) put_seen_mask(line, "bounding = ", now.bounding, now);
}

void seen_ambient_vector(TraceLine& line, const RunState&, const Snapshot&) {
    put(line, "this kernel has no ambient vector");
}

void seen_supported(TraceLine& line, const RunState& state, const Snapshot& now) {
    if (!names_cap(line, state)) return;
    put(line, "the kernel knows ");
    put_number(line, static_cast<unsigned long>(__builtin_popcountll(now.known)));
    put(line, " capabilities");
}

void seen_permitted(TraceLine& line, const RunState& state, const Snapshot& now) {
    if (names_cap(line, state)) put_seen_mask(line, "permitted = ", now.permitted, now);
}

void seen_inheritable(TraceLine& line, const RunState& state, const Snapshot& now) {
    if (names_cap(line, state)) put_seen_mask(line, "inheritable = ", now.inheritable, now);
}

void seen_ambient(TraceLine& line, const RunState& state, const Snapshot& now) {
    if (!names_cap(line, state)) return;
    // What it saw is the one reason the vector could not be asked.
    if (reason_ambient_missing(line, now)) return;
    put_seen_mask(line, "ambient = ", now.ambient, now);
}

void seen_uid(TraceLine& line, const RunState& state, const Snapshot& now) {
    if (!names_number(line, state)) return;
    put(line, "uid ");
    put_ids(line, now.uid);
}

void seen_gid(TraceLine& line, const RunState& state, const Snapshot& now) {
    if (!names_number(line, state)) return;
    put(line, "gid ");
    put_ids(line, now.gid);
}

void seen_no_new_privs(TraceLine& line, const RunState&, const Snapshot&) {
    put(line, "no-new-privs is not set");
}

// Another process's mode rests on securebits the kernel does not show.
void seen_mode(TraceLine& line, const RunState& state, const Snapshot&) {
    put(line, "mode ");
    put(line, state.subject_state ? "unknown" : cap_mode_name(cap_get_mode()));
}

void put_refusal(TraceLine& line, const RunState& state, bool assertion, Diagnosis diagnose,
                 const Snapshot& now, const char* none_found) {
    if (assertion) {
        put(line, "does not hold");
        if (!diagnose) return;
        put(line, ": ");
        mark_result(line);
        return diagnose(line, state, now);
    }
    put(line, "refused");
    if (state.refusal.error != 0) {
        put(line, " (");
        put(line, strerror(state.refusal.error));
        put(line, ")");
    }
    put(line, ": ");
    mark_result(line);
    if (diagnose) diagnose(line, state, now);
    if (result_empty(line)) put(line, none_found);
}

void write_reason_line(const RunState& state, const char* command, Diagnosis diagnose,
                       const Snapshot& now) {
    ShownCommand shown;
    show_command(shown, command);
    TraceLine line;
    if (state.json) {
        begin_json_line(line, "refusal", "refused", shown, sizeof "kelrun: " - 1);
    } else {
        line.used = 0;
        put_literal(line, "kelrun: ");
        put_bytes(line, shown.text, shown.size);
    }
    put_refusal(line, state, false, diagnose, now,
                "no reason found; run it with --trace to see the state before each step");
    if (state.json) put_json_error(line, state.refusal.error);
    write_line(line);
}
