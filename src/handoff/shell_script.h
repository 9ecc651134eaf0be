// What the hand-off to the shell says about its first argument.
#ifndef KELRUN_HANDOFF_SHELL_SCRIPT_H
#define KELRUN_HANDOFF_SHELL_SCRIPT_H

#include "run_state.h"

// For "--" and "-+" whose shell is bash: when the first argument after
// them names a program where bash reads a script, one line on standard
// error saying how to run it.  Nothing else changes.
void note_program_given_to_bash(const RunState& state, const Arg& arg);

#endif
