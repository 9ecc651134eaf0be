// The command table: every command the tool knows, in the order in which
// arguments are matched against them.  The usage text, the manual page and
// the shell completion are checked against it.
#ifndef KELRUN_DRIVER_COMMAND_TABLE_H
#define KELRUN_DRIVER_COMMAND_TABLE_H

#include <stddef.h>

#include "run_state.h"
#include "trace.h"

enum class Match { exact, prefix };

struct Row {
    const char* keyword;
    Match match;
    Handler handler;
    Step step = Step::other;  // what the trace makes of the command
};

extern const Row command_table[];
extern const size_t command_count;

// The first row that matches text, with *value set to the text after its
// keyword; null when no row matches.
const Row* find_row(char* text, char** value);

// Whether the first-argument check runs before this row (null: no row)
// is dispatched as argument 1: "--quiet" there suppresses it.
bool first_check_applies(const Row* row);

#endif
