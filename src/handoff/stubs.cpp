// Placeholder bodies until this subsystem lands; replace file wholesale.
#include <stdlib.h>
#include "driver/driver.h"
#include "handoff/handoff.h"

char* find_self_path(const char*) { abort(); }
void cmd_handoff(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_forkfor(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_killit(RunState&, const Arg& arg) { print_usage(arg); }
