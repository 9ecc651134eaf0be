// Hand-off and child processes: exec, launch, re-exec and the test child.
#ifndef KELRUN_HANDOFF_HANDOFF_H
#define KELRUN_HANDOFF_HANDOFF_H

#include "run_state.h"

// A newly allocated path for argument 0; null (refused) when PATH has
// none; ends the process when the search cannot be made.
char* find_self_path(RunState& state, const char* self_name);

// "--", "-+", "==" and "=+" prepare state.hand_off: the program found, its
// argument vector in place.
void cmd_handoff(RunState& state, const Arg& arg);
// Replaces the process with the prepared program, or starts it and exits
// with its status; returns only refused.
void carry_out_hand_off(RunState& state);

void cmd_forkfor(RunState& state, const Arg& arg);
void cmd_killit(RunState& state, const Arg& arg);

#endif
