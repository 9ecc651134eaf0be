// Placeholder bodies until this subsystem lands; replace file wholesale.
#include <stdlib.h>
#include "driver/driver.h"
#include "credentials/credentials.h"

// Every handler here passes its argument to print_usage and ignores RunState, so none of them
// records a refusal or changes an id, group or mode itself.
void cmd_uid(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_cap_uid(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_gid(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_groups(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_user(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_keep(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_secbits(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_no_new_privs(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_chroot(RunState&, const Arg& arg) { print_usage(arg); }
// The value is not inspected here: bare "--mode", "--mode=<name>" and any other suffix take the
// same path.
void cmd_mode(RunState&, const Arg& arg) { print_usage(arg); }
void cmd_modes(RunState&, const Arg& arg) { print_usage(arg); }
