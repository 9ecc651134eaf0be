// Capability sets and vectors: set editing, the bounding and ambient
// vectors, and the assertions about capabilities.
#ifndef KELRUN_VECTORS_VECTORS_H
#define KELRUN_VECTORS_VECTORS_H

#include "caplib.h"
#include "run_state.h"

// A copy of the process state with CAP_SETPCAP raised in effective, or null
// when strict is on or it is already effective.  The caller owns it.
cap_t setpcap_fixup(bool strict);
// The same for current, a state the caller has just read (a copy of it).
cap_t setpcap_fixup_of(cap_t current, bool strict);

void cmd_caps(RunState& state, const Arg& arg);
void cmd_inh(RunState& state, const Arg& arg);
void cmd_iab(RunState& state, const Arg& arg);

void cmd_drop(RunState& state, const Arg& arg);
void cmd_addamb(RunState& state, const Arg& arg);
void cmd_delamb(RunState& state, const Arg& arg);
void cmd_noamb(RunState& state, const Arg& arg);

void cmd_has_p(RunState& state, const Arg& arg);
void cmd_has_i(RunState& state, const Arg& arg);
void cmd_has_a(RunState& state, const Arg& arg);
void cmd_has_b(RunState& state, const Arg& arg);
void cmd_dropped(RunState& state, const Arg& arg);
void cmd_supports(RunState& state, const Arg& arg);
void cmd_has_ambient(RunState& state, const Arg& arg);

// The same assertions of another process, from state.subject_state: the
// same messages and verdicts, from that process's facts.
void cmd_has_p_of(RunState& state, const Arg& arg);
void cmd_has_i_of(RunState& state, const Arg& arg);
void cmd_has_a_of(RunState& state, const Arg& arg);
void cmd_has_b_of(RunState& state, const Arg& arg);
void cmd_dropped_of(RunState& state, const Arg& arg);
void cmd_has_ambient_of(RunState& state, const Arg& arg);

#endif
