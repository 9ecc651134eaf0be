// The trace around each command: the state before, the line after, the
// refusal line left with the failure forms, and the hand-off line.
#include "trace.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base.h"
#include "caplib.h"
#include "diagnosis.h"
#include "exec_rules.h"
#include "snapshot.h"
#include "trace_line.h"

namespace {

// The command under way.
struct Current {
    ShownCommand command;
    StepKind kind;
    Diagnosis diagnose;
    Snapshot before;
    char** argv;  // where it stands in the run
    int index;
    bool open;
} current;

bool is_handoff(StepKind kind) { return kind != StepKind::change && kind != StepKind::assertion; }
bool launches(StepKind kind) {
    return kind == StepKind::launch_shell || kind == StepKind::launch_self;
}
bool starts_self(StepKind kind) {
    return kind == StepKind::exec_self || kind == StepKind::launch_self;
}

// The file a hand-off starts, found as the hand-off finds it (newly
// allocated), or null when the search finds none.
char* handoff_file(const RunState& state, const Arg& arg, StepKind kind) {
    if (!starts_self(kind)) return strdup(state.shell);
    SearchFailure failure;
    return find_program_on_path(arg.argv[0], failure);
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
        if (current.diagnose) current.diagnose(line, state, arg, current.before);
        if (result_empty(line)) put(line, "no reason found in the state before it");
    }
    set_failure_note(line.text, line.used, error_at);
}

// What execve(2) makes of the state before the hand-off for file.
ExecOutcome after_exec(const Snapshot& now, const char* file) {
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
    // A "==" that finds no program on PATH never gets as far as execve.
    if (file == nullptr) {
        ExecOutcome none{};
        none.error = ENOENT;
        return none;
    }
    return predict_exec(state, file);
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
// starts with after the kernel's exec rules, or "would be refused (ERROR)"
// with the reasons found.  A hand-off gets this one line, written before
// the hand-off: a program that starts leaves no later moment, and a
// failure after it adds no second line.
void write_handoff_line(const RunState& state, const Arg& arg, StepKind kind) {
    const bool self = starts_self(kind);
    const char* program = self ? arg.argv[0] : state.shell;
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
    char* file = handoff_file(state, arg, kind);
    const ExecOutcome next = after_exec(current.before, file);
    if (next.error != 0) {
        put(line, " would be refused (");
        put(line, strerror(next.error));
        put(line, ")");
        TraceLine reasons;
        reasons.used = reasons.mark = 0;
        put_exec_reasons(reasons, file ? file : arg.argv[0]);
        free(file);
        // The one refusal the file's own facts do not show: the kernel's
        // rule for a program that must start with all its capabilities.
        if (result_empty(reasons) && next.error == EPERM)
            put(reasons,
                "its file capabilities have the effective bit and ask for more than the bounding "
                "vector and the inheritable set grant");
        if (!result_empty(reasons)) {
            reasons.text[reasons.used < sizeof reasons.text ? reasons.used : reasons.used - 1] =
                '\0';
            put(line, ": ");
            put(line, reasons.text);
        }
        return write_line(line);
    }
    free(file);
    Snapshot started = current.before;
    started.effective = next.state.effective;
    started.permitted = next.state.permitted;
    started.ambient = next.state.ambient;
    memcpy(started.uid, next.state.uid, sizeof started.uid);
    memcpy(started.gid, next.state.gid, sizeof started.gid);
    put(line, " with ");
    put_state(line, started);
    if (next.set_id_ignored) put(line, "; no-new-privs: its set-id bits are ignored");
    if (next.caps_ignored) put(line, "; no-new-privs: its file capabilities are ignored");
    write_line(line);
}

TraceLine refusal;

// The state after the last traced command, kept as the state before the
// next one while nothing else can have run in between: the next command
// is the argument right after it, in the same run.  A hand-off leaves
// none, and neither does a run of untraced commands.
struct Kept {
    Snapshot after;
    char** argv;
    int index;
    bool valid;
} kept;

void take_before() {
    if (kept.valid && kept.argv == current.argv && kept.index + 1 == current.index) {
        current.before = kept.after;
    } else {
        if (kept.valid) release_snapshot(kept.after);
        take_snapshot(current.before);
    }
    kept.valid = false;
}

void keep_after(const Snapshot& after) {
    kept.after = after;
    kept.argv = current.argv;
    kept.index = current.index;
    kept.valid = true;
}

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
    current.argv = arg.argv;
    current.index = arg.index;
    show_command(current.command, arg.text);
    take_before();
    current.open = true;
    if (is_handoff(kind)) {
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
        // An assertion only reads the state: what it saw holds after it.
        keep_after(current.before);
    } else {
        Snapshot after;
        take_snapshot(after);
        put_delta(line, current.before, after);
        release_snapshot(current.before);
        keep_after(after);
    }
    write_line(line);
}
