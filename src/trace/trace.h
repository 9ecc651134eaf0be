// The trace: with "--trace" or KELRUN_TRACE=1, each later command writes one
// line to standard error saying what it changed in the process, read back
// from the kernel, whether its assertion held, why it was refused, or what
// a hand-off starts the next program with.  Off, nothing here runs.
#ifndef KELRUN_TRACE_TRACE_H
#define KELRUN_TRACE_TRACE_H

#include "run_state.h"

// What a command is to the trace, one value per command row: which kernel
// rules can refuse it and how its result is told.
enum class Step {
    other,  // changes nothing the kernel refuses for a reason of its own
    caps,
    inh,
    iab,
    drop,
    ambient_raise,
    ambient_lower,
    ambient_reset,  // "--noamb", whatever follows its keyword
    secbits,
    keep,
    no_new_privs,
    chroot,
    mode,
    uid,
    cap_uid,
    gid,
    groups,
    user,
    has_p,
    has_i,
    has_a,
    has_b,
    dropped,
    supports,
    has_ambient,
    is_uid,
    is_gid,
    has_no_new_privs,
    inmode,
    handoff_shell,  // "--" and "-+"
    handoff_self,   // "==" and "=+"
};

// True when KELRUN_TRACE=1 asks for the trace from the first command on.
bool trace_wanted_by_environment(char** envp);

// Around one command: begin reads the state before it (and, for a hand-off,
// writes the hand-off line), end reads it again and writes the result.
void trace_begin(const RunState& state, const Arg& arg, Step step);
void trace_end();
// The command under way failed, with error: writes why (or, for an
// assertion, what it saw) instead of the result.  At most once a command.
void trace_refused(int error);

#endif
