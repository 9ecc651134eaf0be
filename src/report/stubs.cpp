// Placeholder bodies until this subsystem lands; replace file wholesale.
#include <stdlib.h>
#include "driver/driver.h"
#include "report/report.h"

// The commands pass their argument to print_usage without looking at the run state; the printing
// helpers, which receive no Arg, abort the process instead.
void print_current() { abort(); }
void print_iab() { abort(); }
void explain_cap(cap_value_t) { abort(); }
void cmd_current(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_print(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_decode(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_explain(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_suggest(RunState&, const Arg& arg) { print_usage(arg); }
// Aborts before probe is ever called.
void list_vector(const char*, int (*)(cap_value_t)) { abort(); }
