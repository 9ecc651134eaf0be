// Placeholder bodies until this subsystem lands; replace file wholesale.
#include <stdlib.h>
#include "driver/driver.h"
#include "vectors/vectors.h"

// Answers the vector commands by passing their argument to print_usage, with the RunState unused.
// setpcap_fixup aborts instead of returning null, which in set_editing.cpp tells the caller that
// no fixup is needed. Functions such as cmd_caps and cmd_drop have the same signatures as those in
// set_editing.cpp and bounding_ambient.cpp, so one program cannot link this file together with
// those.
cap_t setpcap_fixup(bool) { abort(); }
void cmd_caps(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_inh(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_iab(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_drop(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_addamb(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_delamb(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_noamb(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_has_p(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_has_i(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_has_a(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_has_b(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_dropped(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_supports(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_has_ambient(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_is_uid(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_is_gid(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_has_no_new_privs(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_inmode(RunState&, const Arg& arg) { print_usage(arg); }
