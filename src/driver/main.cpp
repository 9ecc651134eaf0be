// kelrun: each argument is one command, run at once, strictly left to right.
#include <stdio.h>

#include "base.h"
#include "caplib.h"
#include "command_table.h"
#include "mistakes.h"
#include "trace.h"

namespace {

// Warns when the library has no name for the kernel's highest capability:
// the tool is then older than the kernel it runs on.
void check_highest_name() {
    const int highest = kernel_cap_count() - 1;
    if (!cap_static_name(highest))
        printf("WARNING: velquor needs an update (cap=%d should have a name).\n", highest);
}

}  // namespace

int main(int argc, char** argv, char** envp) {
    buffer_output();
    set_usage_lines(write_usage_lines);
    RunState state;
    state.trace = trace_wanted_by_environment(envp);
    for (int index = 1; index < argc; ++index) {
        Arg arg{argc, argv, envp, index, argv[index], nullptr};
        const Row* row = find_row(arg.text, &arg.value);
        if (index == 1 && first_check_applies(row)) check_highest_name();
        if (row == nullptr)
            reject_unknown_command(arg,
                                   hint_for_unknown(arg.text, index > 1 ? argv[index - 1] : nullptr,
                                                    argv[index + 1], names_program));
        // A command that turns the trace on is not traced itself.
        const bool traced = state.trace;
        if (traced) trace_begin(state, arg, row->step);
        row->handler(state, arg);
        if (traced) trace_end();
    }
    finish(0);
}
