// The facts of a JSON trace line, after its "text": what a step changed,
// what a hand-off starts.  Members that do not
// fit the line are left out whole and named in the object's "cut".
#ifndef KELRUN_TRACE_JSON_DELTA_H
#define KELRUN_TRACE_JSON_DELTA_H

#include "reason_line.h"
#include "snapshot.h"

// "changes": an object of a member for each fact that differs from before
// to after, the ones the text delta tells.
void put_json_changes(TraceLine& line, const Snapshot& before, const Snapshot& after);

// "program" and "arguments" (first the added ones, then count of arguments).
void put_json_hand_off(TraceLine& line, const char* program, const char* const* added,
                       int added_count, char* const* arguments, int count);

#endif
