// "--caps=", "--inh=", "--iab=" and the CAP_SETPCAP fixup they share with
// "--drop=".
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base.h"
#include "caplib.h"
#include "vectors.h"

// Only prepared here, never applied: whether the kernel accepts a raised
// CAP_SETPCAP (it must be permitted) shows when the caller applies it.
cap_t setpcap_fixup(bool strict) {
    if (strict) return nullptr;
    cap_set_ptr caps(require_proc_caps());
    cap_flag_value_t value = CAP_CLEAR;
    if (cap_get_flag(caps.get(), kelrun_cap_setpcap, CAP_EFFECTIVE, &value) != 0)
        fail_perror("Unable to check CAP_EFFECTIVE CAP_SETPCAP value");
    if (value == CAP_SET) return nullptr;
    cap_set_flag(caps.get(), CAP_EFFECTIVE, 1, &kelrun_cap_setpcap, CAP_SET);
    return caps.release();
}

namespace {

// True when list is capability names or numbers separated by single
// commas.  Anything else pasted into the "+i" clause could add actions of
// its own ("cap_net_raw+e", "cap_sys_admin-ep") and change more than the
// inheritable flag.
bool is_name_list(const char* list) {
    char item[64];
    size_t len = 0;
    for (const char* p = list;; ++p) {
        if (*p != ',' && *p != '\0') {
            if (len + 1 >= sizeof item) return false;
            item[len++] = *p;
            continue;
        }
        item[len] = '\0';
        cap_value_t cap;
        if (len == 0 || cap_from_name(item, &cap) != 0) return false;
        if (*p == '\0') return true;
        len = 0;
    }
}

// A refused fixup state is no error here: the new set alone decides.
void apply_fixup(cap_t fix) {
    if (!fix) return;
    cap_set_proc(fix);
    cap_free(fix);
}

}  // namespace

void cmd_caps(RunState& state, const Arg& arg) {
    cap_t fix = setpcap_fixup(state.strict);
    cap_set_ptr wanted(cap_from_text(arg.value));
    // EINVAL is a text the grammar refuses; anything else kept the library
    // from reading it (no count for "all", no memory).
    if (!wanted && errno != EINVAL)
        fail("unable to interpret [%s]: %s\n", arg.text, strerror(errno));
    if (!wanted) fail("unable to interpret [%s]\n", arg.text);
    apply_fixup(fix);
    if (cap_set_proc(wanted.get()) != 0) fail("Unable to set capabilities [%s]\n", arg.text);
}

void cmd_inh(RunState& state, const Arg& arg) {
    cap_set_ptr current(require_proc_caps());
    cap_t fix = setpcap_fixup(state.strict);
    if (cap_clear_flag(current.get(), CAP_INHERITABLE) != 0)
        fail_perror("velquor:cap_clear_flag() internal error");
    cap_text_ptr text(cap_to_text(current.get(), nullptr));
    current.reset();
    if (!text) fail_perror("Fatal error concerning process capabilities");

    // The names go to the library as one "+i" clause after the current
    // effective and permitted flags.
    const char* list = arg.value;
    const size_t size = strlen(list) + strlen(text.get()) + 10;
    char* buffer = static_cast<char*>(malloc(size));
    if (!buffer) fail_perror("Out of memory for inh set");
    const bool names = list[0] != '\0' && strcmp(list, "none") != 0;
    if (names)
        snprintf(buffer, size, "%s %s+i", text.get(), list);
    else
        snprintf(buffer, size, "%s", text.get());
    text.reset();
    if (names && !is_name_list(list)) {
        errno = EINVAL;
        fail_perror("Fatal error internalizing capabilities");
    }
    cap_set_ptr wanted(cap_from_text(buffer));
    if (!wanted) fail_perror("Fatal error internalizing capabilities");
    free(buffer);

    apply_fixup(fix);
    if (cap_set_proc(wanted.get()) != 0) fail_perror("Unable to set inheritable capabilities");
}

void cmd_iab(RunState&, const Arg& arg) {
    cap_iab_ptr iab(cap_iab_from_text(arg.value));
    if (!iab) fail("iab: '%s' malformed\n", arg.value);
    if (cap_iab_set_proc(iab.get()) != 0) fail_perror("unable to set IAB tuple");
}
