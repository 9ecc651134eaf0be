// The run's one record and what every handler receives.
#ifndef KELRUN_BASE_RUN_STATE_H
#define KELRUN_BASE_RUN_STATE_H

#include <sys/types.h>

// What the command under way has read from its value so far, kept by its
// handler as it reads: the trace explains a refusal with the handler's own
// reading of the value, never a second one of its own.
enum class UserLookup { not_yet, found, none, failed };
struct Parsed {
    // "--uid=", "--gid=", "--cap-uid=", "--secbits=", "--keep=".
    bool has_number = false;
    unsigned number = 0;
    // The capability of "--drop=", "--addamb=" or "--delamb=" the command
    // was at, or the name of its list that velquor does not know.
    bool has_cap = false;
    int cap = 0;
    const char* unknown_name = nullptr;
    // "--mode=": the library's mode of that name, 0 while none is found.
    int mode = 0;
    // "--groups=": the ids read so far.
    const gid_t* groups = nullptr;
    long group_count = 0;
    // "--user=": how the lookup ended, and the ids it found.
    UserLookup user = UserLookup::not_yet;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct RunState {
    bool quiet = false;
    bool strict = false;
    bool noenv = false;
    bool trace = false;  // set by "--trace" or KELRUN_TRACE=1
    // The trace came with KELRUN_TRACE=1, which a re-executed copy inherits
    // along with the environment; one "--trace" asked for is passed on.
    bool trace_inherited = false;
    const char* shell = "/bin/bash";
    pid_t child = 0;  // the test child, 0 = none
    // Set by a handler whose argument calls for the usage text: the driver
    // writes it and ends the run when the handler returns.
    bool usage_due = false;
    Parsed parsed;  // of the command under way, while it is traced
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
