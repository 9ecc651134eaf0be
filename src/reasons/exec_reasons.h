// Why a program could not be started, worked out from the state read just
// before the hand-off.
#ifndef KELRUN_REASONS_EXEC_REASONS_H
#define KELRUN_REASONS_EXEC_REASONS_H

#include "reason_line.h"

// Why a program could not be started from path.
void put_exec_reasons(TraceLine& line, const char* path);

#endif
