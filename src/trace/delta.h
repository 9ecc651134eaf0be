// What a step changed in the process, for the trace's line.
#ifndef KELRUN_TRACE_DELTA_H
#define KELRUN_TRACE_DELTA_H

#include "reason_line.h"
#include "snapshot.h"

// What differs from before to after, or "no change".
void put_delta(TraceLine& line, const Snapshot& before, const Snapshot& after);

#endif
