// The texts the driver ends a run with: the usage text, the licence and
// the line for an argument that matches no command.
#ifndef KELRUN_DRIVER_USAGE_H
#define KELRUN_DRIVER_USAGE_H

#include "base.h"

// The usage text; exit 0 only when argument 1 is "--help" or "-h".
[[noreturn]] void print_usage(const Arg& arg);

// An argument that matches no command: one line on standard error naming
// it and the hint's line after it, then the usage text as print_usage.
[[noreturn]] void reject_unknown_command(const Arg& arg, const Hint& hint);

// The licence text, then exit 0.
[[noreturn]] void print_license(const Arg& arg);

#endif
