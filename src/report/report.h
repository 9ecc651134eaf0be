// Reporting: the state report and the capability catalogue.
#ifndef KELRUN_REPORT_REPORT_H
#define KELRUN_REPORT_REPORT_H

#include "caplib.h"
#include "run_state.h"

void print_current();
// Ends the run when the tuple cannot be read.
void print_iab();
// Calls probe from capability 0 upward until it answers negative; a negative answer at 0 makes the
// line read "<unsupported>".
void list_vector(const char* label, int (*probe)(cap_value_t));
void explain_cap(cap_value_t cap);

void cmd_current(RunState& state, const Arg& arg);
void cmd_print(RunState& state, const Arg& arg);
void cmd_decode(RunState& state, const Arg& arg);
void cmd_explain(RunState& state, const Arg& arg);
void cmd_suggest(RunState& state, const Arg& arg);

#endif
