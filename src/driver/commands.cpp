// The flags the driver keeps for later commands, the licence and the version.
#include <stdio.h>
#include <string.h>

#include "base.h"
#include "commands.h"
#include "usage.h"

void cmd_quiet(RunState& state, const Arg&) { state.quiet = true; }
void cmd_noenv(RunState& state, const Arg&) { state.noenv = true; }
void cmd_strict(RunState& state, const Arg&) { state.strict = !state.strict; }
void cmd_shell(RunState& state, const Arg& arg) { state.shell = arg.value; }
void cmd_trace(RunState& state, const Arg&) { state.trace = true; }
// "self" and 0 name this process.  The number is not checked here: the
// process may come and go, and each report pins it when it reads it.
void cmd_pid(RunState& state, const Arg& arg) {
    const bool self = strcmp(arg.value, "self") == 0;
    const unsigned pid = self ? 0 : parse_nonneg(arg.value, "invalid --pid value");
    // Named as it was written: a number past 32 bits reads as the largest,
    // and no process has that pid either, but it is not the one asked for.
    if (pid > 0x7fffffffU) fail("no process %s\n", arg.value);
    state.subject = static_cast<pid_t>(pid);
}
void cmd_json(RunState& state, const Arg&) { state.json = true; }
void cmd_license(RunState&, const Arg& arg) { print_license(arg); }
void cmd_help(RunState& state, const Arg&) { state.usage_due = true; }

// KELRUN_VERSION is the project's version, given by the build.
void cmd_version(RunState&, const Arg&) {
    printf("kelrun %s\n", KELRUN_VERSION);
    finish(0);
}
