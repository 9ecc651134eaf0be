// The diagnosis of each command the trace explains, named in its row of the
// command table.  A refusal's diagnosis writes every reason found in the
// state before the command (nothing when none is found); an assertion's
// writes what it saw.  Each is a Diagnosis (trace.h).
#ifndef KELRUN_REASONS_DIAGNOSES_H
#define KELRUN_REASONS_DIAGNOSES_H

#include "run_state.h"

struct TraceLine;
struct Snapshot;

// Writes why the command was refused, or what an assertion saw, from the
// state before it.  Null: the trace knows nothing more to say.
using Diagnosis = void (*)(TraceLine& line, const RunState& state, const Arg& arg,
                           const Snapshot& before);

// Why a change was refused.
void diagnose_drop(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void diagnose_addamb(TraceLine& line, const RunState& state, const Arg& arg,
                     const Snapshot& before);
void diagnose_delamb(TraceLine& line, const RunState& state, const Arg& arg,
                     const Snapshot& before);
void diagnose_noamb(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void diagnose_inh(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void diagnose_caps(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void diagnose_mode(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void diagnose_keep(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void diagnose_chroot(TraceLine& line, const RunState& state, const Arg& arg,
                     const Snapshot& before);
void diagnose_secbits(TraceLine& line, const RunState& state, const Arg& arg,
                      const Snapshot& before);
void diagnose_uid(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void diagnose_cap_uid(TraceLine& line, const RunState& state, const Arg& arg,
                      const Snapshot& before);
void diagnose_gid(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void diagnose_groups(TraceLine& line, const RunState& state, const Arg& arg,
                     const Snapshot& before);
void diagnose_user(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void diagnose_iab(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);

// What an assertion that does not hold saw.
void seen_bounding(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void seen_ambient_vector(TraceLine& line, const RunState& state, const Arg& arg,
                         const Snapshot& before);
void seen_supported(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void seen_permitted(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void seen_inheritable(TraceLine& line, const RunState& state, const Arg& arg,
                      const Snapshot& before);
void seen_ambient(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void seen_uid(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void seen_gid(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);
void seen_no_new_privs(TraceLine& line, const RunState& state, const Arg& arg,
                       const Snapshot& before);
void seen_mode(TraceLine& line, const RunState& state, const Arg& arg, const Snapshot& before);

#endif
