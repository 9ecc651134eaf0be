// The audit: how exposed the process's state is at this point of the run,
// or the state a program would start with, and the gate on it.
#ifndef KELRUN_AUDIT_AUDIT_H
#define KELRUN_AUDIT_AUDIT_H

#include "run_state.h"

void cmd_audit(RunState& state, const Arg& arg);
void cmd_audit_max(RunState& state, const Arg& arg);
void cmd_preview(RunState& state, const Arg& arg);

#endif
