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

bool has_flag(cap_value_t cap, cap_flag_t flag) {
    CapSetPtr caps(report_proc_caps());
    cap_flag_value_t value = CAP_CLEAR;
    return cap_get_flag(caps.get(), cap, flag, &value) == 0 && value == CAP_SET;
}

const Snapshot& subject_of(const RunState& state) { return *state.subject_state; }

bool subject_has(uint64_t flag, cap_value_t cap) { return (flag & cap_bit(cap)) != 0; }

// One capability of another process's vector as read_bound and
// read_ambient answer for this one: -1 for one the kernel lacks, or for
// the whole ambient vector on a kernel without it.
int subject_vector(const Snapshot& other, uint64_t vector, cap_value_t cap) {
    if (!(other.known & cap_bit(cap))) return -1;
    return (vector & cap_bit(cap)) != 0;
}

int subject_ambient(const Snapshot& other, cap_value_t cap) {
    return other.ambient_supported ? subject_vector(other, other.ambient, cap) : -1;
}

// Each assertion once, over the reader of its fact: this process's, read
// as ever, or the subject's, from the driver's one read of it.

template <typename Permitted>
void has_p(RunState& state, const Arg& arg, Permitted permitted) {
    cap_value_t cap = 0;
    if (named_cap(state, arg.value, &cap) && !permitted(cap))
        refuse(state, "cap[%s] not permitted\n", arg.value);
}

template <typename Inheritable>
void has_i(RunState& state, const Arg& arg, Inheritable inheritable) {
    cap_value_t cap = 0;
    if (named_cap(state, arg.value, &cap) && !inheritable(cap))
        refuse(state, "cap[%s] not inheritable\n", arg.value);
}

// The vector reads answer -1 for a capability (or vector) the kernel
// lacks.  Such a capability is neither ambient nor bounding, so the
// assertions that it is fail; "--dropped=" holds for it.  A read the kernel
// refuses ends the run: no fact was learned.
template <typename Ambient>
void has_a(RunState& state, const Arg& arg, Ambient ambient) {
    cap_value_t cap = 0;
    if (named_cap(state, arg.value, &cap) && ambient(cap) <= 0)
        refuse(state, "cap[%s] not in ambient vector\n", arg.value);
}

template <typename Bound>
void has_b(RunState& state, const Arg& arg, Bound bound) {
    cap_value_t cap = 0;
    if (named_cap(state, arg.value, &cap) && bound(cap) <= 0)
        refuse(state, "cap[%s] not in bounding vector\n", arg.value);
}

template <typename Bound>
void dropped(RunState& state, const Arg& arg, Bound bound) {
    cap_value_t cap = 0;
    if (named_cap(state, arg.value, &cap) && bound(cap) > 0)
        refuse(state, "cap[%s] raised in bounding vector\n", arg.value);
}

void refuse_no_ambient(RunState& state, int error) {
    errno = error;
    refuse_perror(state, "ambient set not supported");
}

}  // namespace

void cmd_has_p(RunState& state, const Arg& arg) {
    has_p(state, arg, [](cap_value_t cap) { return has_flag(cap, CAP_PERMITTED); });
}

void cmd_has_p_of(RunState& state, const Arg& arg) {
    const Snapshot& other = subject_of(state);
    has_p(state, arg, [&](cap_value_t cap) { return subject_has(other.permitted, cap); });
}

void cmd_has_i(RunState& state, const Arg& arg) {
    has_i(state, arg, [](cap_value_t cap) { return has_flag(cap, CAP_INHERITABLE); });
}

void cmd_has_i_of(RunState& state, const Arg& arg) {
    const Snapshot& other = subject_of(state);
    has_i(state, arg, [&](cap_value_t cap) { return subject_has(other.inheritable, cap); });
}

void cmd_has_a(RunState& state, const Arg& arg) {
    has_a(state, arg, [](cap_value_t cap) { return read_ambient(cap); });
}

void cmd_has_a_of(RunState& state, const Arg& arg) {
    const Snapshot& other = subject_of(state);
    has_a(state, arg, [&](cap_value_t cap) { return subject_ambient(other, cap); });
}

void cmd_has_b(RunState& state, const Arg& arg) {
    has_b(state, arg, [](cap_value_t cap) { return read_bound(cap); });
}

void cmd_has_b_of(RunState& state, const Arg& arg) {
    const Snapshot& other = subject_of(state);
    has_b(state, arg, [&](cap_value_t cap) { return subject_vector(other, other.bounding, cap); });
}

void cmd_dropped(RunState& state, const Arg& arg) {
    dropped(state, arg, [](cap_value_t cap) { return read_bound(cap); });
}

void cmd_dropped_of(RunState& state, const Arg& arg) {
    const Snapshot& other = subject_of(state);
    dropped(state, arg,
            [&](cap_value_t cap) { return subject_vector(other, other.bounding, cap); });
}

void cmd_supports(RunState& state, const Arg& arg) {
    cap_value_t cap = 0;
    if (named_cap(state, arg.value, &cap) && read_bound(cap) < 0)
        refuse(state, "cap[%s=%d] not supported by kernel\n", arg.value, cap);
}

void cmd_has_ambient(RunState& state, const Arg&) {
    if (cap_get_ambient(0) < 0) refuse_no_ambient(state, errno);
}

// Another process's kernel shows the vector in its status file, or has
// none: the error this process's probe would meet there.
void cmd_has_ambient_of(RunState& state, const Arg&) {
    if (!subject_of(state).ambient_supported) refuse_no_ambient(state, EINVAL);
}
