// The library's modes: show, set, list and assert them.  Mode names are the
// library's constant texts and are never released.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "base.h"
#include "caplib.h"
#include "credentials.h"

namespace {

// Modes run from 1; the first one named "UNKNOWN" ends the list.
const char* named_mode(int mode) {
    const char* name = cap_mode_name(static_cast<cap_mode_t>(mode));
    return strcmp(name, "UNKNOWN") == 0 ? nullptr : name;
}

void set_mode(RunState& state, const char* wanted) {
    for (int mode = 1;; ++mode) {
        const char* name = named_mode(mode);
        // No system call refused the name: no error number goes with it.
        if (!name) {
            errno = 0;
            state.read.unreadable = true;
            state.read.unknown = wanted;
            return refuse_stdout(state, "unsupported mode: %s\n", wanted);
        }
        if (strcmp(name, wanted) != 0) continue;
        state.read.has_number = true;
        state.read.number = static_cast<unsigned>(mode);
        if (cap_set_mode(static_cast<cap_mode_t>(mode)) != 0)
            refuse_stdout(state, "failed to set mode [%s]: %s\n", wanted, strerror(errno));
        return;
    }
}

void print_mode(const char* name) { printf("Mode: %s\n", name); }

}  // namespace

void cmd_mode(RunState& state, const Arg& arg) {
    if (arg.value[0] == '\0') {
        print_mode(cap_mode_name(cap_get_mode()));
    } else if (arg.value[0] == '=') {
        set_mode(state, arg.value + 1);
    } else {
        say_stdout("unrecognized command [%s]\n", arg.text);
        state.usage_due = true;
    }
}

void cmd_modes(RunState&, const Arg&) {
    printf("Supported modes:");
    for (int mode = 1; const char* name = named_mode(mode); ++mode) printf(" %s", name);
    printf("\n");
}

void cmd_inmode(RunState& state, const Arg& arg) {
    const char* got = cap_mode_name(cap_get_mode());
    if (strcmp(got, arg.value) != 0)
        refuse_stdout_hinted(state, mode_name_hint(arg.value), "mismatched mode got=%s want=%s\n",
                             got, arg.value);
}

// The mode rests on the securebits, which the kernel does not show of
// another process: its mode is never guessed.
void cmd_mode_of(RunState&, const Arg&) { print_mode("unknown"); }

void cmd_inmode_of(RunState& state, const Arg&) {
    // No system call refused it: no error number goes with it.
    errno = 0;
    refuse(
        state,
        "the mode of process %d is not observable: the kernel does not show another process's securebits\n",
        static_cast<int>(state.subject));
}
