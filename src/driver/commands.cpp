// The flags the driver keeps for later commands, and the licence.
#include "commands.h"
#include "base.h"

void cmd_quiet(RunState& state, const Arg&) { state.quiet = true; }
void cmd_noenv(RunState& state, const Arg&) { state.noenv = true; }
void cmd_strict(RunState& state, const Arg&) { state.strict = !state.strict; }
void cmd_shell(RunState& state, const Arg& arg) { state.shell = arg.value; }
void cmd_license(RunState&, const Arg& arg) { print_license(arg); }
