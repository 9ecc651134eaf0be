// The trace: with "--trace" or KELRUN_TRACE=1, each later command writes one
// line to standard error saying what it changed in the process, read back
// from the kernel, whether its assertion held, why it was refused (in place
// of the driver's reason line), or what a hand-off starts the next program
// with.  Off, nothing here runs.
#ifndef KELRUN_TRACE_TRACE_H
#define KELRUN_TRACE_TRACE_H

#include "diagnoses.h"
#include "run_state.h"

// What a command is to the trace, as its row says: a change (told by what
// the kernel shows changed, or why it was refused), an assertion (whether it
// holds, and what it saw when it does not), or a hand-off that replaces the
// process (exec) or starts a child (launch) with the shell or with a new
// copy of this program.
enum class StepKind { change, assertion, exec_shell, exec_self, launch_shell, launch_self };

// True when KELRUN_TRACE asks for the trace from the first command on: 1,
// yes, true or on, in any case.  0, no, false, off and empty leave it off;
// any other value leaves it off with a line on standard error that says so.
bool trace_wanted_by_environment(char** envp);

// Around one command: begin reads the state before it; a hand-off has its
// one line written before it is carried out, a refusal its line from the
// state read once it was refused (a hand-off's line, if not written yet, in
// its place); end reads the state again and writes what changed.  A line
// is a JSON object when "--json" came before its command.
void trace_begin(const RunState& state, const Arg& arg, StepKind kind);
void trace_hand_off(const RunState& state, const Arg& arg, StepKind kind);
void trace_refusal(const RunState& state, const Arg& arg, StepKind kind, Diagnosis diagnose,
                   const Snapshot& now);
void trace_end();

#endif
