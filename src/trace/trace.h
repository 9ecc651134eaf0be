// The trace: with "--trace" or KELRUN_TRACE=1, each later command writes one
// line to standard error saying what it changed in the process, read back
// from the kernel, whether its assertion held, why it was refused, or what
// a hand-off starts the next program with.  Off, nothing here runs.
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

// True when KELRUN_TRACE=1 asks for the trace from the first command on.
bool trace_wanted_by_environment(char** envp);

// Around one command: begin reads the state before it, writes a hand-off's
// line, and leaves with the failure forms (base.h, set_failure_note) the
// line that says why the command would be refused, or what an assertion
// saw; end reads the state again and writes the result.
void trace_begin(const RunState& state, const Arg& arg, StepKind kind, Diagnosis diagnose);
void trace_end();

#endif
