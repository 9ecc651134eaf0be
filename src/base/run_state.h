// The run's one record and what every handler receives.
#ifndef KELRUN_BASE_RUN_STATE_H
#define KELRUN_BASE_RUN_STATE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

struct Snapshot;

// What the handler of the command under way made of its value, as its own
// parser read it, for the reasons of a refusal: the diagnosis reads this
// record, never the value again.  The driver clears it before each command.
struct ValueRead {
    // The capabilities the value named, as far as the handler went: a
    // list's in caps[0]; a capability text's effective, permitted and
    // inheritable flags; an IAB text's inheritable, ambient and bounding
    // vectors; an assertion's one capability in caps[0].
    uint64_t caps[3];
    long beyond;      // a capability number past the 64 of a mask, 0 none
    bool unreadable;  // the handler's parser could not read the value
    // Where a capability or IAB text departs from the library's grammar,
    // as the library's own reading tells it (lives to the end of the run);
    // null when it did not say.
    const char* fault;
    const char* unknown;  // the name it did not know (lives to the end of the run)
    bool hinted;          // its message was followed by a hint of what was meant
    bool has_number;      // a numeric value, or a mode's number
    unsigned number;
    const char* user;  // --user=: the name looked up; --groups=: the name refused
    int lookup;        // 1 its entry was found, 0 there is none, -1 unreadable
    uid_t uid;         // the entry's ids
    gid_t gid;
    const gid_t* groups;  // --groups=: the ids read
    long group_count;
    const char* file;  // the directory of a root change, the program of a hand-off
};

// A refusal of the command under way: its handler wrote the fixed message
// and returned; the driver adds the reason line and ends the run.
struct Refusal {
    bool due;
    int error;  // the system's error that came with it, 0 none
};

// A hand-off the handler prepared: the driver has the trace write its line,
// then carries it out.
struct HandOff {
    char* path;   // null: none prepared
    char** argv;  // the program's argument vector
    bool launch;  // a child to wait for, not a replacement
};

struct RunState {
    bool quiet = false;
    bool strict = false;
    bool noenv = false;
    bool trace = false;  // set by "--trace" or KELRUN_TRACE=1
    // Set by "--json": the reports that have a JSON form write it instead.
    bool json = false;
    // The trace came with KELRUN_TRACE=1, which a re-executed copy inherits
    // along with the environment; one "--trace" asked for is passed on.
    bool trace_inherited = false;
    // Set by a handler whose argument calls for the usage text: the driver
    // writes it and ends the run when the handler returns.  (Beside the
    // flags above: the record is cleared at every start, a word at a time.)
    bool usage_due = false;
    const char* shell = "/bin/bash";
    // The process the reports speak of ("--pid="), 0 = this one.
    pid_t subject = 0;
    // That process's state, read once for the command under way when the
    // command speaks of it (the driver reads it before the handler runs,
    // and the reasons of a refusal come from the same read); null for this
    // process and for every other command.
    const Snapshot* subject_state = nullptr;
    pid_t child = 0;  // the test child, 0 = none
    // The program "--preview=" named, whose start the next "--audit" or
    // "--audit-max=" judges in place of this process; null: none.
    const char* preview = nullptr;
    ValueRead read = {};
    Refusal refusal = {};
    HandOff hand_off = {};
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
