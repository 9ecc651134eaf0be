// The capability assertions: each tests one fact and ends the run with
// status 1 when it does not hold; a fact that holds prints nothing.  While
// another process is the subject, the fact is that process's, from the
// driver's one read of its state; this process's is read as ever, one
// fact at a time.
#include "base.h"
#include "caplib.h"
#include "snapshot.h"
#include "vectors.h"

namespace {

// The capability an assertion names, recorded; false (the assertion
// refused, with the names it may stand for) when the library does not
// know it.
bool named_cap(RunState& state, const char* name, cap_value_t* cap) {
    if (cap_from_name(name, cap) == 0) {
        record_cap(state, *cap);
        return true;
    }
    record_unknown(state, name);
    refuse_hinted(state, cap_name_hint(name), "cap[%s] not recognized by library\n", name);
    return false;
}

bool has_flag(const RunState& state, cap_value_t cap, cap_flag_t flag) {
    if (const Snapshot* other = state.subject_state)
        return (flag == CAP_PERMITTED ? other->permitted : other->inheritable) & cap_bit(cap);
    CapSetPtr caps(report_proc_caps());
    cap_flag_value_t value = CAP_CLEAR;
    return cap_get_flag(caps.get(), cap, flag, &value) == 0 && value == CAP_SET;
}

// One capability of a vector as read_bound and read_ambient answer: -1
// for one the kernel lacks, or for the whole ambient vector on a kernel
// without it.
int subject_vector(const Snapshot& other, uint64_t vector, cap_value_t cap) {
    if (!(other.known & cap_bit(cap))) return -1;
    return (vector & cap_bit(cap)) != 0;
}

int bound_of(const RunState& state, cap_value_t cap) {
    const Snapshot* other = state.subject_state;
    return other ? subject_vector(*other, other->bounding, cap) : read_bound(cap);
}

int ambient_of(const RunState& state, cap_value_t cap) {
    const Snapshot* other = state.subject_state;
    if (!other) return read_ambient(cap);
    return other->ambient_supported ? subject_vector(*other, other->ambient, cap) : -1;
}

}  // namespace

void cmd_has_p(RunState& state, const Arg& arg) {
    cap_value_t cap = 0;
    if (named_cap(state, arg.value, &cap) && !has_flag(state, cap, CAP_PERMITTED))
        refuse(state, "cap[%s] not permitted\n", arg.value);
}

void cmd_has_i(RunState& state, const Arg& arg) {
    cap_value_t cap = 0;
    if (named_cap(state, arg.value, &cap) && !has_flag(state, cap, CAP_INHERITABLE))
        refuse(state, "cap[%s] not inheritable\n", arg.value);
}

// The vector reads answer -1 for a capability (or vector) the kernel
// lacks.  Such a capability is neither ambient nor bounding, so the
// assertions that it is fail; "--dropped=" holds for it.  A read the kernel
// refuses ends the run: no fact was learned.
void cmd_has_a(RunState& state, const Arg& arg) {
    cap_value_t cap = 0;
    if (named_cap(state, arg.value, &cap) && ambient_of(state, cap) <= 0)
        refuse(state, "cap[%s] not in ambient vector\n", arg.value);
}

void cmd_has_b(RunState& state, const Arg& arg) {
    cap_value_t cap = 0;
    if (named_cap(state, arg.value, &cap) && bound_of(state, cap) <= 0)
        refuse(state, "cap[%s] not in bounding vector\n", arg.value);
}

void cmd_dropped(RunState& state, const Arg& arg) {
    cap_value_t cap = 0;
    if (named_cap(state, arg.value, &cap) && bound_of(state, cap) > 0)
        refuse(state, "cap[%s] raised in bounding vector\n", arg.value);
}

void cmd_supports(RunState& state, const Arg& arg) {
    cap_value_t cap = 0;
    if (named_cap(state, arg.value, &cap) && read_bound(cap) < 0)
        refuse(state, "cap[%s=%d] not supported by kernel\n", arg.value, cap);
}

// Another process's kernel shows the vector in its status file, or has
// none: the error this process's probe would meet there.
void cmd_has_ambient(RunState& state, const Arg&) {
    const Snapshot* other = state.subject_state;
    if (other ? other->ambient_supported : cap_get_ambient(0) >= 0) return;
    if (other) errno = EINVAL;
    refuse_perror(state, "ambient set not supported");
}
