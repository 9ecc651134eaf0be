// The trace around each command: the state before, the line after, the
// refusal line left with the failure forms, and the hand-off line.
#include "trace.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base.h"
#include "caplib.h"
#include "diagnosis.h"
#include "snapshot.h"
#include "trace_line.h"

namespace {

// The command under way.
struct Current {
    ShownCommand command;
    StepKind kind;
    Diagnosis diagnose;
    Snapshot before;
    bool open;
} current;

bool is_handoff(StepKind kind) { return kind != StepKind::change && kind != StepKind::assertion; }
bool launches(StepKind kind) {
    return kind == StepKind::launch_shell || kind == StepKind::launch_self;
}
bool starts_self(StepKind kind) {
    return kind == StepKind::exec_self || kind == StepKind::launch_self;
}

// The file a hand-off starts: the copy that "==" starts is this very
// binary, wherever PATH finds it.
const char* handoff_file(const RunState& state, const Arg& arg, StepKind kind) {
    if (!starts_self(kind)) return state.shell;
    return strchr(arg.argv[0], '/') ? arg.argv[0] : "/proc/self/exe";
}

// The line a failure of the command writes first, left with the failure
// forms now: what the state before it shows, with the system's error put in
// after "refused".  An assertion that fails does not hold.
void leave_refusal_note(TraceLine& line, const RunState& state, const Arg& arg) {
    begin_line(line, current.command);
    size_t error_at = SIZE_MAX;
    if (current.kind == StepKind::assertion) {
        put(line, "does not hold");
        if (current.diagnose) {
            put(line, ": ");
            mark_result(line);
            current.diagnose(line, state, arg, current.before);
        }
    } else {
        put(line, "refused");
        error_at = line.used;
        put(line, ": ");
        mark_result(line);
        if (is_handoff(current.kind))
            put_exec_reasons(line, handoff_file(state, arg, current.kind));
        else if (current.diagnose)
            current.diagnose(line, state, arg, current.before);
        if (result_empty(line)) put(line, "no reason found in the state before it");
    }
    set_failure_note(line.text, line.used, error_at);
}

// The file capabilities of a program (vfs_cap_data, revisions 2 and 3).
struct FileCaps {
    bool present;
    bool effective;
    uint64_t permitted, inheritable;
};

FileCaps file_caps(const char* path) {
    unsigned char raw[24];
    FileCaps caps{};
    const long size = syscall(SYS_getxattr, path, "security.capability", raw, sizeof raw);
    if (size < 20) return caps;
    auto word = [&](int at) {
        return static_cast<uint32_t>(raw[at]) | static_cast<uint32_t>(raw[at + 1]) << 8 |
               static_cast<uint32_t>(raw[at + 2]) << 16 | static_cast<uint32_t>(raw[at + 3]) << 24;
    };
    caps.present = true;
    caps.effective = word(0) & 1;
    caps.permitted = word(4) | uint64_t{word(12)} << 32;
    caps.inheritable = word(8) | uint64_t{word(16)} << 32;
    return caps;
}

// What execve(2) makes of the state for this program (capabilities(7),
// "Transformation of capabilities during execve()"), ptrace left aside.
struct Started {
    Snapshot state;
    const char* note;
};

Started after_exec(const Snapshot& now, const char* path) {
    Started next{now, nullptr};
    Snapshot& s = next.state;
    struct statx file;
    const bool readable = file_status(path, &file);
    const bool nnp = now.no_new_privs == 1;
    const bool noroot = now.securebits > 0 && (now.securebits & 1);
    uid_t euid = now.uid[1];
    gid_t egid = now.gid[1];
    if (readable && (file.stx_mode & (S_ISUID | S_ISGID))) {
        if (nnp) {
            next.note = "no-new-privs: its set-id bits are ignored";
        } else {
            if (file.stx_mode & S_ISUID) euid = file.stx_uid;
            if (file.stx_mode & S_ISGID) egid = file.stx_gid;
        }
    }
    const FileCaps fcaps = readable ? file_caps(path) : FileCaps{};
    bool effective = fcaps.present && fcaps.effective;
    uint64_t permitted =
        fcaps.present ? (fcaps.permitted & now.bounding) | (fcaps.inheritable & now.inheritable)
                      : 0;
    const bool suid_root_with_fcaps = fcaps.present && euid == 0 && now.uid[1] != 0;
    if (!noroot && !suid_root_with_fcaps) {
        if (euid == 0 || now.uid[0] == 0) permitted = now.bounding | now.inheritable;
        if (euid == 0) effective = true;
    }
    const bool setid = euid != now.uid[0] || egid != now.gid[0];
    if (nnp && (setid || (permitted & ~now.permitted))) {
        euid = now.uid[0];
        egid = now.gid[0];
        permitted &= now.permitted;
        if (fcaps.present && !next.note)
            next.note = "no-new-privs: its file capabilities are ignored";
    }
    s.ambient = fcaps.present || setid ? 0 : now.ambient;
    s.permitted = permitted | s.ambient;
    s.effective = effective ? s.permitted : s.ambient;
    s.uid[1] = s.uid[2] = euid;
    s.gid[1] = s.gid[2] = egid;
    return next;
}

void put_state(TraceLine& line, const Snapshot& s) {
    put(line, "e=");
    put_mask(line, s.effective, s.known);
    put(line, " p=");
    put_mask(line, s.permitted, s.known);
    put(line, " i=");
    put_mask(line, s.inheritable, s.known);
    put(line, " bounding=");
    put_mask(line, s.bounding, s.known);
    put(line, " ambient=");
    put_mask(line, s.ambient, s.known);
    put(line, " uid=");
    put_ids(line, s.uid);
    put(line, " gid=");
    put_ids(line, s.gid);
    put(line, " groups=");
    for (int i = 0; i < s.group_count; ++i) {
        if (i) put(line, ",");
        put_number(line, s.groups[i]);
    }
}

// "hands off to [PROGRAM] [ARG]... with STATE", the state the program
// starts with after the kernel's exec rules.
void write_handoff_line(const RunState& state, const Arg& arg, StepKind kind) {
    const bool self = starts_self(kind);
    const char* program = self ? arg.argv[0] : state.shell;
    const char* file = handoff_file(state, arg, kind);
    TraceLine line;
    begin_line(line, current.command);
    put(line, launches(kind) ? "starts " : "hands off to ");
    put_quoted(line, program);
    if (self && state.quiet) put(line, " [--quiet]");
    if (self && !state.trace_inherited) put(line, " [--trace]");
    for (int i = arg.index + 1; i < arg.argc; ++i) {
        put(line, " ");
        put_quoted(line, arg.argv[i]);
    }
    put(line, " with ");
    const Started next = after_exec(current.before, file);
    put_state(line, next.state);
    if (next.note) {
        put(line, "; ");
        put(line, next.note);
    }
    write_line(line);
}

// A hand-off gets one line.  One that the state before it shows the kernel
// must refuse gets its refusal, which gives the system's error; any other
// gets its hand-off line now, since a program that starts leaves no later
// moment, and a failure after it adds no second line.
bool refusal_foreseen(const RunState& state, const Arg& arg, StepKind kind) {
    TraceLine reasons;
    reasons.used = reasons.mark = 0;
    put_exec_reasons(reasons, handoff_file(state, arg, kind));
    return !result_empty(reasons);
}

TraceLine refusal;

}  // namespace

bool trace_wanted_by_environment(char** envp) {
    // A walk of its own rather than getenv: the first call of getenv would
    // cost every start its binding.
    static const char name[] = "KELRUN_TRACE=";
    for (char** entry = envp; *entry; ++entry)
        if ((*entry)[0] == 'K' && strncmp(*entry, name, sizeof name - 1) == 0)
            return strcmp(*entry + sizeof name - 1, "1") == 0;
    return false;
}

void trace_begin(const RunState& state, const Arg& arg, StepKind kind, Diagnosis diagnose) {
    current.kind = kind;
    current.diagnose = diagnose;
    show_command(current.command, arg.text);
    take_snapshot(current.before);
    current.open = true;
    if (is_handoff(kind) && !refusal_foreseen(state, arg, kind)) {
        write_handoff_line(state, arg, kind);
        current.open = false;
        return;
    }
    leave_refusal_note(refusal, state, arg);
}

void trace_end() {
    set_failure_note(nullptr, 0, 0);
    if (!current.open) return;
    current.open = false;
    TraceLine line;
    begin_line(line, current.command);
    if (current.kind == StepKind::assertion) {
        put(line, "holds");
    } else {
        Snapshot after;
        take_snapshot(after);
        put_delta(line, current.before, after);
        release_snapshot(after);
    }
    release_snapshot(current.before);
    write_line(line);
}
