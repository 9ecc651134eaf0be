// "--drop=", "--addamb=", "--delamb=" and "--noamb": the bounding and
// ambient vectors, one capability at a time.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base.h"
#include "caplib.h"
#include "vectors.h"

namespace {

bool is_all(const char* value) { return strcmp(value, "all") == 0; }

// Every capability the kernel knows, until visit answers false: the
// bounding vector answers for each number up to the first it does not
// know.  A read it refuses ends the run.
template <typename Visit>
void for_each_kernel_cap(Visit visit) {
    for (cap_value_t cap = 0; read_bound(cap) >= 0; ++cap)
        if (!visit(cap)) return;
}

// Calls visit(name, cap) for every name of a comma-separated list, each
// recorded as the command names it, until visit answers false or a name
// is unknown (refused with its hint).
template <typename Visit>
void for_each_named_cap(RunState& state, const char* value, Visit visit) {
    const bool read = for_each_listed_cap(
        value,
        [&](const char* name, cap_value_t cap) {
            record_cap(state, cap);
            return visit(name, cap);
        },
        [&](const char* name) {
            record_unknown(state, name);
            refuse_hinted(state, cap_name_hint(name), "capability [%s] is unknown to velquor\n",
                          name);
        });
    if (!read) fail("failed to allocate names\n");
}

// A bounding drop needs CAP_SETPCAP in effective.  When the fixup state
// exists it is raised just for this one drop, and the state read at the
// start of the command is back in place before the drop's result counts.
int drop_one(RunState& state, cap_value_t cap, cap_t current, cap_t fix) {
    if (!fix) return cap_drop_bound(cap);
    return with_raised(state, fix, current, "unable to raise CAP_SETPCAP for BSET changes",
                       "unable to lower CAP_SETPCAP post BSET change",
                       [cap] { return cap_drop_bound(cap); });
}

void set_ambient_list(RunState& state, const char* value, int raise) {
    const char* word = raise ? "raise" : "clear";
    const cap_flag_value_t setting = static_cast<cap_flag_value_t>(raise);
    if (is_all(value)) {
        for_each_kernel_cap([&](cap_value_t cap) {
            record_cap(state, cap);
            if (cap_set_ambient(cap, setting) == 0) return true;
            CapDigits digits;
            refuse(state, "Unable to %s ambient capability [%s]\n", word, cap_label(cap, digits));
            return false;
        });
        return;
    }
    for_each_named_cap(state, value, [&](const char* name, cap_value_t cap) {
        if (cap_set_ambient(cap, setting) == 0) return true;
        refuse(state, "failed to %s ambient [%s=%u]\n", word, name, static_cast<unsigned>(cap));
        return false;
    });
}

}  // namespace

void cmd_drop(RunState& state, const Arg& arg) {
    // Read before the value is looked at: even an empty list needs a
    // readable process state.
    CapSetPtr current(require_proc_caps());
    CapSetPtr fix(setpcap_fixup_of(current.get(), state.strict));
    if (is_all(arg.value)) {
        for_each_kernel_cap([&](cap_value_t cap) {
            record_cap(state, cap);
            if (drop_one(state, cap, current.get(), fix.get()) == 0) return true;
            CapDigits digits;
            if (!state.refusal.due)
                refuse(state, "Unable to drop bounding capability [%s]\n", cap_label(cap, digits));
            return false;
        });
        return;
    }
    for_each_named_cap(state, arg.value, [&](const char* name, cap_value_t cap) {
        if (drop_one(state, cap, current.get(), fix.get()) == 0) return true;
        if (!state.refusal.due)
            refuse(state, "failed to drop [%s=%u]\n", name, static_cast<unsigned>(cap));
        return false;
    });
}

void cmd_addamb(RunState& state, const Arg& arg) { set_ambient_list(state, arg.value, 1); }
void cmd_delamb(RunState& state, const Arg& arg) { set_ambient_list(state, arg.value, 0); }

void cmd_noamb(RunState& state, const Arg&) {
    if (cap_reset_ambient() != 0) refuse_perror(state, "failed to reset ambient set");
}
