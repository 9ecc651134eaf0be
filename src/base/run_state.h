// The run's one record and what every handler receives.
#ifndef KELRUN_BASE_RUN_STATE_H
#define KELRUN_BASE_RUN_STATE_H

#include <sys/types.h>

struct RunState {
    bool quiet = false;
    bool strict = false;
    bool noenv = false;
    bool trace = false;  // set by "--trace" or KELRUN_TRACE=1
    // The trace came with KELRUN_TRACE=1, which a re-executed copy inherits
    // along with the environment; one "--trace" asked for is passed on.
    bool trace_inherited = false;
    const char* shell = "/bin/bash";
    // The process the reports speak of ("--pid="), 0 = this one.
    pid_t subject = 0;
    pid_t child = 0;  // the test child, 0 = none
    // Set by a handler whose argument calls for the usage text: the driver
    // writes it and ends the run when the handler returns.
    bool usage_due = false;
};

// One command of the run: the whole argument vector (the hand-off commands
// rewrite its slots in place, and "--groups=" splits its own value in
// place), the position of this command, the argument itself and its value
// (the text after the keyword of a prefix row).
struct Arg {
    int argc;
    char** argv;
    char** envp;
    int index;
    char* text;
    char* value;
};

using Handler = void (*)(RunState& state, const Arg& arg);

#endif
