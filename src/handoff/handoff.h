// Hand-off and child processes: exec, launch, re-exec and the test child.
#ifndef KELRUN_HANDOFF_HANDOFF_H
#define KELRUN_HANDOFF_HANDOFF_H

#include "run_state.h"

// A newly allocated path for argument 0; ends the process on failure.
char* find_self_path(const char* self_name);

// "--", "-+", "==" and "=+": never return.
[[noreturn]] void cmd_handoff(RunState& state, const Arg& arg);

void cmd_forkfor(RunState& state, const Arg& arg);
void cmd_killit(RunState& state, const Arg& arg);

#endif
