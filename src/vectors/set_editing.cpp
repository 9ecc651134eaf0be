// "--caps=", "--inh=", "--iab=" and the CAP_SETPCAP fixup they share with
// "--drop=".
#include <errno.h>
#include <string.h>

#include "base.h"
#include "caplib.h"
#include "vectors.h"

namespace {

bool setpcap_effective(cap_t caps) {
    cap_flag_value_t value = CAP_CLEAR;
    if (cap_get_flag(caps, kelrun_cap_setpcap, CAP_EFFECTIVE, &value) != 0)
        fail_perror("Unable to check CAP_EFFECTIVE CAP_SETPCAP value");
    return value == CAP_SET;
}

void raise_setpcap(cap_t caps) {
    cap_set_flag(caps, CAP_EFFECTIVE, 1, &kelrun_cap_setpcap, CAP_SET);
}

}  // namespace

// Only prepared here, never applied: whether the kernel accepts a raised
// CAP_SETPCAP (it must be permitted) shows when the caller applies it.
cap_t setpcap_fixup(bool strict) {
    if (strict) return nullptr;
    CapSetPtr caps(require_proc_caps());
    if (setpcap_effective(caps.get())) return nullptr;
    raise_setpcap(caps.get());
    return caps.release();
}

cap_t setpcap_fixup_of(cap_t current, bool strict) {
    if (strict || setpcap_effective(current)) return nullptr;
    CapSetPtr caps(cap_dup(current));
    if (!caps) fail_perror("Capabilities not available");
    raise_setpcap(caps.get());
    return caps.release();
}

namespace {

// Raises in the inheritable flag of caps every capability of list: names
// or numbers 0 to 63 separated by single commas, each recorded as the
// command names it.  Anything else (an empty item, "all", an operator or a
// blank) is refused with EINVAL: only the inheritable flag may change.
bool raise_inheritable(RunState& state, cap_t caps, const char* list) {
    char item[64];
    size_t len = 0;
    for (const char* p = list;; ++p) {
        if (*p != ',' && *p != '\0') {
            if (len + 1 >= sizeof item) break;
            item[len++] = *p;
            continue;
        }
        item[len] = '\0';
        cap_value_t cap;
        if (len == 0) break;
        if (cap_from_name(item, &cap) != 0) {
            record_unknown(state, item);
            break;
        }
        record_cap(state, cap);
        if (cap > 63) break;
        if (cap_set_flag(caps, CAP_INHERITABLE, 1, &cap, CAP_SET) != 0) return false;
        if (*p == '\0') return true;
        len = 0;
    }
    errno = EINVAL;
    return false;
}

// A refused fixup state is no error here: the new set alone decides.
void apply_fixup(cap_t fix) {
    if (!fix) return;
    cap_set_proc(fix);
    cap_free(fix);
}

// The capabilities of every IAB vector, as the record keeps them.
uint64_t vector_mask(cap_iab_t iab, cap_iab_vector_t vector) {
    uint64_t mask = 0;
    for (int cap = 0; cap < 64; ++cap)
        if (cap_iab_get_vector(iab, vector, cap) == 1) mask |= cap_bit(cap);
    return mask;
}

}  // namespace

void cmd_caps(RunState& state, const Arg& arg) {
    cap_t fix = setpcap_fixup(state.strict);
    CapSetPtr wanted(cap_from_text(arg.value));
    // EINVAL is a text the grammar refuses; anything else kept the library
    // from reading it (no count for "all", no memory).
    if (!wanted && errno != EINVAL)
        fail("unable to interpret [%s]: %s\n", arg.text, strerror(errno));
    if (!wanted) {
        record_text_fault(state, arg.value, false);
        refuse(state, "unable to interpret [%s]\n", arg.text);
        cap_free(fix);
        return;
    }
    apply_fixup(fix);
    if (cap_set_proc(wanted.get()) == 0) return;
    // What the text asked for, kept for the reasons only when they are
    // due: reading the three masks costs more than the rest of the step.
    const int error = errno;
    state.read.caps[0] = flag_mask(wanted.get(), CAP_EFFECTIVE);
    state.read.caps[1] = flag_mask(wanted.get(), CAP_PERMITTED);
    state.read.caps[2] = flag_mask(wanted.get(), CAP_INHERITABLE);
    errno = error;
    refuse(state, "Unable to set capabilities [%s]\n", arg.text);
}

// The effective and permitted flags stay as they were read; only the
// inheritable flag is replaced by the names ("none" or nothing: empty).
void cmd_inh(RunState& state, const Arg& arg) {
    CapSetPtr wanted(require_proc_caps());
    cap_t fix = setpcap_fixup(state.strict);
    if (cap_clear_flag(wanted.get(), CAP_INHERITABLE) != 0)
        fail_perror("velquor:cap_clear_flag() internal error");
    const char* list = arg.value;
    const bool names = list[0] != '\0' && strcmp(list, "none") != 0;
    if (names && !raise_inheritable(state, wanted.get(), list)) {
        refuse_perror(state, "Fatal error internalizing capabilities");
        cap_free(fix);
        return;
    }
    apply_fixup(fix);
    if (cap_set_proc(wanted.get()) != 0)
        refuse_perror(state, "Unable to set inheritable capabilities");
}

void cmd_iab(RunState& state, const Arg& arg) {
    CapIabPtr iab(cap_iab_from_text(arg.value));
    if (!iab) {
        record_text_fault(state, arg.value, true);
        return refuse(state, "iab: '%s' malformed\n", arg.value);
    }
    if (cap_iab_set_proc(iab.get()) == 0) return;
    // What the text asked for, kept for the reasons only when they are due.
    const int error = errno;
    state.read.caps[0] = vector_mask(iab.get(), CAP_IAB_INH);
    state.read.caps[1] = vector_mask(iab.get(), CAP_IAB_AMB);
    state.read.caps[2] = vector_mask(iab.get(), CAP_IAB_BOUND);
    errno = error;
    refuse_perror(state, "unable to set IAB tuple");
}
