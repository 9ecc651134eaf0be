// The command table: every command the tool knows, in the order in which
// arguments are matched against them, each row with all that is said about
// its command.  The usage text is written from the rows, the driver and
// the trace read what a command is and how to explain its refusal from
// them; the manual page's command list and the shell completion's commands
// and value cases are generated from them when the build is configured
// (doc/CMakeLists.txt reads this folder's table).
#ifndef KELRUN_DRIVER_COMMAND_TABLE_H
#define KELRUN_DRIVER_COMMAND_TABLE_H

#include <stddef.h>

#include "commands.h"
#include "run_state.h"
#include "trace.h"

enum class Match { exact, prefix };

// What a command's value is, for the completion of its cases: a comma list
// of capabilities or "all" (or "none" for the inheritable set), one
// capability, a capability or IAB text, a mode, a user, a group list, a
// directory, a file, an audit severity; none for a command without a value
// to complete.
enum class Value {
    none,
    cap_list,
    inheritable_list,
    cap_name,
    set_text,
    iab_text,
    mode_name,
    user,
    groups,
    directory,
    file,
    severity,
};

// Whether a command may run while another process is the subject
// ("--pid="): any (it does not touch the process, or it reads the subject
// itself), acts (it changes this process) or reports (it speaks of this
// process only, so its answer would pass for the subject's); by_kind:
// reports for an assertion, acts for a command the trace diagnoses, any
// for the rest.  A row with a subject handler speaks of the subject
// (subject), except that shows_or_acts gives it only without a value, and
// acts with one ("--mode" shows, "--mode=NAME" sets).
enum class Reach { any, subject, acts, reports, shows_or_acts, by_kind };

struct Row {
    const char* keyword;
    size_t length;  // of keyword, counted by the compiler
    Match match;
    Handler handler;
    // Where the usage lines stand in the usage text (ascending; 0: the
    // command is not in the usage text), and the lines themselves,
    // separated by newlines, without the last one.
    int usage_rank;
    const char* usage;
    // One line for the manual page's command list.
    const char* summary;
    Value value;
    // What the command is to the trace, and how its refusal is explained,
    // on the reason line and in the trace alike (an assertion's: what it
    // saw, under the trace).
    StepKind kind;
    Diagnosis diagnose;
    Reach reach;
    // The handler that speaks of another process, from the driver's one
    // read of it (state.subject_state), in place of handler while that
    // process is the subject; null for a command that has none.
    Handler subject_handler;
};

extern const Row command_table[];
extern const size_t command_count;

// The first row that matches text, with *value set to the text after its
// keyword; null when no row matches.
const Row* find_row(char* text, char** value);

// Whether this row (null: no row) is "--quiet", which writes nothing;
// asked before every command, so answered here.
inline bool is_quiet(const Row* row) { return row != nullptr && row->handler == cmd_quiet; }

// Whether the first-argument check runs before this row (null: no row)
// is dispatched as argument 1: "--quiet" there suppresses it.
inline bool first_check_applies(const Row* row) { return !is_quiet(row); }

// Ends the run when row may not run while state's subject is another
// process; returns otherwise.
void refuse_off_subject(const Row& row, const RunState& state, const Arg& arg);

// Whether the command arg speaks of the subject through row's subject
// handler, when another process is the subject.
bool speaks_of_subject(const Row& row, const Arg& arg);

// The usage lines of every row that has them, in their order; "%s" in a
// line stands for argument 0.
void write_usage_lines(const char* argv0);

#endif
