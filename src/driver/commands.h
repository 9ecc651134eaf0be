// The rows the driver answers itself.
#ifndef KELRUN_DRIVER_COMMANDS_H
#define KELRUN_DRIVER_COMMANDS_H

#include "run_state.h"

void cmd_quiet(RunState& state, const Arg& arg);
void cmd_noenv(RunState& state, const Arg& arg);
void cmd_strict(RunState& state, const Arg& arg);
void cmd_shell(RunState& state, const Arg& arg);
void cmd_trace(RunState& state, const Arg& arg);
void cmd_pid(RunState& state, const Arg& arg);
void cmd_json(RunState& state, const Arg& arg);
[[noreturn]] void cmd_license(RunState& state, const Arg& arg);
[[noreturn]] void cmd_version(RunState& state, const Arg& arg);
void cmd_help(RunState& state, const Arg& arg);

#endif
