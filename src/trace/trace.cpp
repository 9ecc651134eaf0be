// The trace around each command: the state before, the line after, the
// refusal line, and the hand-off line.
#include "trace.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "base.h"
#include "caplib.h"
#include "delta.h"
#include "exec_reasons.h"
#include "json_delta.h"
#include "reason_line.h"
#include "snapshot.h"

namespace {

// The command under way.
struct Current {
    ShownCommand command;
    StepKind kind;
    Snapshot before;
    char** argv;  // where it stands in the run
    int index;
    bool open;
    bool json;  // its line is a JSON object ("--json" came before it)
} current;

// The "step" of the line's JSON form; null for a text line.
const char* json_step(const char* step) { return current.json ? step : nullptr; }

bool is_handoff(StepKind kind) { return kind != StepKind::change && kind != StepKind::assertion; }
bool launches(StepKind kind) {
    return kind == StepKind::launch_shell || kind == StepKind::launch_self;
}
bool starts_self(StepKind kind) {
    return kind == StepKind::exec_self || kind == StepKind::launch_self;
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

// " with STATE" the program starts with, or " would be refused (ERROR)"
// and the rule that refuses it.
void put_start(TraceLine& line, const RunState& state, const ExecOutcome& next) {
    if (next.error != 0) {
        put(line, " would be refused (");
        put(line, strerror(next.error));
        put(line, ")");
        TraceLine reasons;
        reasons.used = reasons.mark = 0;
        put_start_refusal(reasons, next, state.read);
        if (!result_empty(reasons)) {
            reasons.text[reasons.used < sizeof reasons.text ? reasons.used : reasons.used - 1] =
                '\0';
            put(line, ": ");
            put(line, reasons.text);
        }
        return;
    }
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
}

// "hands off to [PROGRAM] [ARG]... with STATE", the state the program
// starts with after the kernel's exec rules for the program the handler
// found, or "would be refused (ERROR)" with the rule that refuses it.  A
// hand-off gets this one line, written before the hand-off: a program that
// starts leaves no later moment, and a failure after it adds no second line.
void write_handoff_line(const RunState& state, const Arg& arg, StepKind kind) {
    const bool self = starts_self(kind);
    const char* program = self ? arg.argv[0] : state.shell;
    TraceLine line;
    begin_line(line, current.command, json_step(launches(kind) ? "starts" : "hands-off"));
    put(line, launches(kind) ? "starts " : "hands off to ");
    put_quoted(line, program);
    // What a new copy of this program is given before the arguments.
    const char* added[2];
    int added_count = 0;
    if (self && state.quiet) added[added_count++] = "--quiet";
    if (self && !state.trace_inherited) added[added_count++] = "--trace";
    for (int i = 0; i < added_count; ++i) {
        put(line, " [");
        put(line, added[i]);
        put(line, "]");
    }
    // The handler put the program's path in the argument vector.
    for (int i = arg.index + 1; i < arg.argc; ++i) {
        put(line, " ");
        put_quoted(line, arg.argv[i]);
    }
    const ExecOutcome next = predicted_start(current.before, state.read.file);
    put_start(line, state, next);
    // The JSON line's facts follow its text, once that is whole.
    if (current.json) {
        put_json_hand_off(line, program, added, added_count, arg.argv + arg.index + 1,
                          arg.argc - arg.index - 1);
        put_json_error(line, next.error);
    }
    write_line(line);
}

}  // namespace

namespace {

bool one_of(const char* value, const char* const* words) {
    for (; *words; ++words)
        if (strcasecmp(value, *words) == 0) return true;
    return false;
}

// The words scripts and other tools use for a switch.  A value that is
// neither leaves the trace off, as before, but says so: a trace asked for
// and silently missing costs its reader the very time it was to save.
bool trace_value_turns_on(const char* value) {
    static const char* const on[] = {"1", "yes", "true", "on", nullptr};
    static const char* const off[] = {"", "0", "no", "false", "off", nullptr};
    if (one_of(value, on)) return true;
    if (!one_of(value, off)) {
        char shown[256];
        show_in_one_line(value, shown, sizeof shown);
        char line[512];
        const int size = snprintf(
            line, sizeof line,
            "kelrun: KELRUN_TRACE=%s is not understood, so the trace stays off: 1, yes, true or on turn it on\n",
            shown);
        if (size > 0)
            write_dropping(line, static_cast<size_t>(size) < sizeof line ? static_cast<size_t>(size)
                                                                         : sizeof line - 1);
    }
    return false;
}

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
            return trace_value_turns_on(*entry + sizeof name - 1);
    return false;
}

void trace_begin(const RunState& state, const Arg& arg, StepKind kind) {
    current.kind = kind;
    current.json = state.json;
    current.argv = arg.argv;
    current.index = arg.index;
    show_command(current.command, arg.text);
    take_before();
    current.open = true;
}

void trace_hand_off(const RunState& state, const Arg& arg, StepKind kind) {
    write_handoff_line(state, arg, kind);
    current.open = false;
    // A launched child may change nothing here, but a hand-off keeps no
    // state for the next command: it reads its own.
    release_snapshot(current.before);
}

void trace_refusal(const RunState& state, const Arg& arg, StepKind kind, Diagnosis diagnose,
                   const Snapshot& now) {
    if (!current.open) return;
    current.open = false;
    if (is_handoff(kind)) return write_handoff_line(state, arg, kind);
    const bool assertion = kind == StepKind::assertion;
    TraceLine line;
    begin_line(line, current.command, json_step(assertion ? "does-not-hold" : "refused"));
    put_refusal(line, state, assertion, diagnose, now, "no reason found in the state before it");
    if (current.json && !assertion) put_json_error(line, state.refusal.error);
    write_line(line);
}

void trace_end() {
    if (!current.open) return;
    current.open = false;
    const bool assertion = current.kind == StepKind::assertion;
    TraceLine line;
    begin_line(line, current.command, json_step(assertion ? "holds" : "changed"));
    if (assertion) {
        put(line, "holds");
        // An assertion only reads the state: what it saw holds after it.
        keep_after(current.before);
    } else {
        Snapshot after;
        take_snapshot(after);
        put_delta(line, current.before, after);
        if (current.json) put_json_changes(line, current.before, after);
        release_snapshot(current.before);
        keep_after(after);
    }
    write_line(line);
}
