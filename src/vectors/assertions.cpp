// The capability assertions: each tests one fact and ends the run with
// status 1 when it does not hold; a fact that holds prints nothing.
#include "base.h"
#include "caplib.h"
#include "vectors.h"

namespace {

cap_value_t named_cap(const char* name) {
    cap_value_t cap = 0;
    if (cap_from_name(name, &cap) < 0)
        fail_hinted(cap_name_hint(name), "cap[%s] not recognized by library\n", name);
    return cap;
}

bool has_flag(cap_value_t cap, cap_flag_t flag) {
    CapSetPtr caps(report_proc_caps());
    cap_flag_value_t value = CAP_CLEAR;
    return cap_get_flag(caps.get(), cap, flag, &value) == 0 && value == CAP_SET;
}

// The vector reads answer -1 for a capability (or vector) the kernel
// lacks.  Such a capability is neither ambient nor bounding, so the
// assertions that it is fail; "--dropped=" holds for it.  A read the kernel
// refuses ends the run: no fact was learned.
int bound_of(const char* name) { return read_bound(named_cap(name)); }

}  // namespace

void cmd_has_p(RunState&, const Arg& arg) {
    if (!has_flag(named_cap(arg.value), CAP_PERMITTED)) fail("cap[%s] not permitted\n", arg.value);
}

void cmd_has_i(RunState&, const Arg& arg) {
    if (!has_flag(named_cap(arg.value), CAP_INHERITABLE))
        fail("cap[%s] not inheritable\n", arg.value);
}

void cmd_has_a(RunState&, const Arg& arg) {
    if (read_ambient(named_cap(arg.value)) <= 0) fail("cap[%s] not in ambient vector\n", arg.value);
}

void cmd_has_b(RunState&, const Arg& arg) {
    if (bound_of(arg.value) <= 0) fail("cap[%s] not in bounding vector\n", arg.value);
}

void cmd_dropped(RunState&, const Arg& arg) {
    if (bound_of(arg.value) > 0) fail("cap[%s] raised in bounding vector\n", arg.value);
}

void cmd_supports(RunState&, const Arg& arg) {
    const cap_value_t cap = named_cap(arg.value);
    if (read_bound(cap) < 0) fail("cap[%s=%d] not supported by kernel\n", arg.value, cap);
}

void cmd_has_ambient(RunState&, const Arg&) {
    if (cap_get_ambient(0) < 0) fail_perror("ambient set not supported");
}
