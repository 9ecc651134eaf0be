// The flags the driver keeps for later commands, the licence and the version.
#include <stdio.h>

#include "base.h"
#include "commands.h"
#include "usage.h"

void cmd_quiet(RunState& state, const Arg&) { state.quiet = true; }
void cmd_noenv(RunState& state, const Arg&) { state.noenv = true; }
void cmd_strict(RunState& state, const Arg&) { state.strict = !state.strict; }
void cmd_shell(RunState& state, const Arg& arg) { state.shell = arg.value; }
void cmd_trace(RunState& state, const Arg&) { state.trace = true; }
void cmd_json(RunState& state, const Arg&) { state.json = true; }
void cmd_license(RunState&, const Arg& arg) { print_license(arg); }
void cmd_help(RunState& state, const Arg&) { state.usage_due = true; }

// KELRUN_VERSION is the project's version, given by the build.
void cmd_version(RunState&, const Arg&) {
    printf("kelrun %s\n", KELRUN_VERSION);
    finish(0);
}
