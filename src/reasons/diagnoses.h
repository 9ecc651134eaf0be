// The diagnosis of each command whose refusal is explained, named in its
// row of the command table, for the driver's reason line and the trace
// alike.  A refusal's diagnosis writes every reason found in the state read
// once the command was refused, from what its handler made of the value
// (state.read); nothing when none is found.  An assertion's writes what it
// saw.
#ifndef KELRUN_REASONS_DIAGNOSES_H
#define KELRUN_REASONS_DIAGNOSES_H

#include "run_state.h"

struct TraceLine;
struct Snapshot;

// Writes why the command was refused, or what an assertion saw.  Null:
// nothing more to say.
using Diagnosis = void (*)(TraceLine& line, const RunState& state, const Snapshot& now);

// Why a change was refused.
void diagnose_drop(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_addamb(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_delamb(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_noamb(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_inh(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_caps(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_mode(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_keep(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_chroot(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_secbits(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_uid(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_cap_uid(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_gid(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_groups(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_user(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_iab(TraceLine& line, const RunState& state, const Snapshot& now);
// A capability name the library does not know; a value that is no number.
void diagnose_cap_name(TraceLine& line, const RunState& state, const Snapshot& now);
void diagnose_number(TraceLine& line, const RunState& state, const Snapshot& now);
// Why the hand-off's program does not start, as execve's rules predict.
void diagnose_hand_off(TraceLine& line, const RunState& state, const Snapshot& now);

// What an assertion that does not hold saw.
void seen_bounding(TraceLine& line, const RunState& state, const Snapshot& now);
void seen_ambient_vector(TraceLine& line, const RunState& state, const Snapshot& now);
void seen_supported(TraceLine& line, const RunState& state, const Snapshot& now);
void seen_permitted(TraceLine& line, const RunState& state, const Snapshot& now);
void seen_inheritable(TraceLine& line, const RunState& state, const Snapshot& now);
void seen_ambient(TraceLine& line, const RunState& state, const Snapshot& now);
void seen_uid(TraceLine& line, const RunState& state, const Snapshot& now);
void seen_gid(TraceLine& line, const RunState& state, const Snapshot& now);
void seen_no_new_privs(TraceLine& line, const RunState& state, const Snapshot& now);
void seen_mode(TraceLine& line, const RunState& state, const Snapshot& now);

// After "[COMMAND] ": "refused (ERROR): REASONS", ERROR the refusal's
// system error (no " (ERROR)" without one) and none_found in place of the
// reasons when the diagnosis finds none; for an assertion "does not hold"
// and ": SEEN" where it has a diagnosis.
void put_refusal(TraceLine& line, const RunState& state, bool assertion, Diagnosis diagnose,
                 const Snapshot& now, const char* none_found);

// The line a refusal gets without the trace, on standard error:
// "kelrun: [COMMAND] refused ...", the command escaped as the trace shows it.
void write_reason_line(const RunState& state, const char* command, Diagnosis diagnose,
                       const Snapshot& now);

#endif
