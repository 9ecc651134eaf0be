// The trace around each command: the state before, the line after, the
// refusal line from the failure hook, and the hand-off line.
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

// The command under way, for the failure hook; the hook fires at most once.
struct Current {
    const RunState* state;
    Arg arg;  // text and value point into a copy: "--groups=" splits its own
    char* copy;
    ShownCommand command;
    Step step;
    Snapshot before;
    bool open;
} current;

bool is_assertion(Step step) { return step >= Step::has_p && step <= Step::inmode; }
bool is_handoff(Step step) { return step == Step::handoff_shell || step == Step::handoff_self; }

// The file a hand-off starts, found as the hand-off finds it (newly
// allocated), or null when the search finds none.
char* handoff_file(const RunState& state, const Arg& arg, Step step) {
    if (step != Step::handoff_self) return strdup(state.shell);
    SearchFailure failure;
    return find_program_on_path(arg.argv[0], failure);
}

void on_failure() {
    if (!current.open) return;
    current.open = false;
    const int error = errno;
    TraceLine line;
    begin_line(line, current.command);
    if (is_assertion(current.step)) {
        put(line, "does not hold: ");
        mark_result(line);
        put_assertion_seen(line, current.arg, current.step, current.before);
    } else {
        put(line, "refused");
        if (error != 0) {
            put(line, " (");
            put(line, strerror(error));
            put(line, ")");
        }
        put(line, ": ");
        mark_result(line);
        if (is_handoff(current.step)) {
            char* file = handoff_file(*current.state, current.arg, current.step);
            put_exec_reasons(line, file ? file : current.arg.argv[0]);
            free(file);
        } else {
            put_refusal_reasons(line, *current.state, current.arg, current.step, current.before);
        }
        // A launched program that could start has ended badly on its own:
        // the message that follows says how.
        if (result_empty(line) && is_handoff(current.step) && current.arg.text[1] == '+') return;
        if (result_empty(line)) put(line, "no reason found in the state before it");
    }
    write_line(line);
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
// starts with after the kernel's exec rules.
void write_handoff_line(const RunState& state, const Arg& arg, Step step) {
    const bool self = step == Step::handoff_self;
    const char* program = self ? arg.argv[0] : state.shell;
    TraceLine line;
    begin_line(line, current.command);
    put(line, arg.text[1] == '+' ? "starts " : "hands off to ");
    put_quoted(line, program);
    if (self && state.quiet) put(line, " [--quiet]");
    for (int i = arg.index + 1; i < arg.argc; ++i) {
        put(line, " ");
        put_quoted(line, arg.argv[i]);
    }
    char* file = handoff_file(state, arg, step);
    const ExecOutcome next = after_exec(current.before, file);
    free(file);
    if (next.error != 0) {
        put(line, " would be refused (");
        put(line, strerror(next.error));
        put(line, ")");
        return write_line(line);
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
    write_line(line);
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

void trace_begin(const RunState& state, const Arg& arg, Step step) {
    current.state = &state;
    current.arg = arg;
    free(current.copy);
    current.copy = strdup(arg.text);
    if (current.copy && arg.value) {
        current.arg.text = current.copy;
        current.arg.value = current.copy + (arg.value - arg.text);
    }
    current.step = step;
    show_command(current.command, arg.text);
    take_snapshot(current.before);
    current.open = true;
    set_failure_hook(on_failure);
    if (is_handoff(step)) write_handoff_line(state, arg, step);
}

void trace_end() {
    if (!current.open) return;
    current.open = false;
    TraceLine line;
    begin_line(line, current.command);
    if (is_assertion(current.step)) {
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
