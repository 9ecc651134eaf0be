// Credentials and process attributes: ids, groups, user, keep-caps,
// securebits, no-new-privs, root directory and library modes, and the
// assertions about each of them.
#ifndef KELRUN_CREDENTIALS_CREDENTIALS_H
#define KELRUN_CREDENTIALS_CREDENTIALS_H

#include "run_state.h"

void cmd_uid(RunState& state, const Arg& arg);
void cmd_cap_uid(RunState& state, const Arg& arg);
void cmd_gid(RunState& state, const Arg& arg);
void cmd_groups(RunState& state, const Arg& arg);
void cmd_user(RunState& state, const Arg& arg);
void cmd_is_uid(RunState& state, const Arg& arg);
void cmd_is_gid(RunState& state, const Arg& arg);

void cmd_keep(RunState& state, const Arg& arg);
void cmd_secbits(RunState& state, const Arg& arg);
void cmd_no_new_privs(RunState& state, const Arg& arg);
void cmd_chroot(RunState& state, const Arg& arg);
void cmd_has_no_new_privs(RunState& state, const Arg& arg);
void cmd_mode(RunState& state, const Arg& arg);  // "--mode", "--mode=..." and "--mode<other>"
void cmd_modes(RunState& state, const Arg& arg);
void cmd_inmode(RunState& state, const Arg& arg);

// The same commands of another process, from state.subject_state: the
// same messages and verdicts from its facts; its mode, which rests on
// securebits the kernel does not show, is unknown.
void cmd_is_uid_of(RunState& state, const Arg& arg);
void cmd_is_gid_of(RunState& state, const Arg& arg);
void cmd_has_no_new_privs_of(RunState& state, const Arg& arg);
void cmd_mode_of(RunState& state, const Arg& arg);  // "--mode" alone
void cmd_inmode_of(RunState& state, const Arg& arg);

#endif
