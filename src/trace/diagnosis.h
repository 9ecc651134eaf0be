// Why the kernel or the library refused a step, worked out from the state
// read just before it.
#ifndef KELRUN_TRACE_DIAGNOSIS_H
#define KELRUN_TRACE_DIAGNOSIS_H

#include "run_state.h"
#include "snapshot.h"
#include "trace.h"
#include "trace_line.h"

// The reasons found, "; " between them; nothing when none is found.
void put_refusal_reasons(TraceLine& line, const RunState& state, const Arg& arg, Step step,
                         const Snapshot& before);

// Why a program could not be started from path.
void put_exec_reasons(TraceLine& line, const char* path);

// What an assertion saw, for "does not hold".
void put_assertion_seen(TraceLine& line, const Arg& arg, Step step, const Snapshot& before);

#endif
