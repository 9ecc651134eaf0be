// What a hand-off starts with, or why it would not start: the kernel's
// exec rules (exec_rules.h) applied to the state read back.
#ifndef KELRUN_REASONS_EXEC_REASONS_H
#define KELRUN_REASONS_EXEC_REASONS_H

#include "exec_rules.h"
#include "reason_line.h"
#include "run_state.h"

// The state now in the exec rules' terms; its groups are now's.
ExecState exec_state_of(const Snapshot& now);

// What execve makes of the state now for file; null: the search found no
// program (ENOENT).
ExecOutcome predicted_start(const Snapshot& now, const char* file);

// Why outcome is refused, naming the rule: the program read.file (or its
// interpreter) is missing, not a regular file, on a noexec mount, not
// executable by these ids, ..., or "no program [NAME] on PATH" when the
// search found none.
void put_start_refusal(TraceLine& line, const ExecOutcome& outcome, const ValueRead& read);

#endif
