// A process whose capability state cannot be read: shows which commands
// read it, and that they read it before looking at their value.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "harness/emulation.h"
#include "vectors/vector_cases.h"

namespace {

// For before_exec: from here on capget fails with EPERM; every other call,
// and every call of another architecture, is allowed.
void deny_capget() {
    const sock_filter code[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_capget, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    load_seccomp_filter(code, sizeof code / sizeof code[0]);
}

TEST(UnreadableState, StateIsReadBeforeTheValue) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    KELRUN_REQUIRE_SECCOMP();
    RunOptions options;
    options.before_exec = deny_capget;
    const std::string unreadable = perror_text("Capabilities not available", EPERM);
    const std::vector<Case> cases = {
        // "--drop=" reads the state even for a list that names nothing,
        // and before any name is resolved.
        {.args = {"--drop="}, .status = 1, .err = unreadable},
        {.args = {"--strict", "--drop=,,"}, .status = 1, .err = unreadable},
        {.args = {"--drop=nosuch"}, .status = 1, .err = unreadable},
        // The fixup reads the state before the text is parsed; without it
        // the parse error comes first.
        {.args = {"--caps=garbage"}, .status = 1, .err = unreadable},
        {.args = {"--strict", "--caps=garbage"},
         .status = 1,
         .err = "unable to interpret [--caps=garbage]\n"},
        // "--inh=" needs the current flags whatever the fixup does.
        {.args = {"--inh=cap_kill"}, .status = 1, .err = unreadable},
        {.args = {"--strict", "--inh="}, .status = 1, .err = unreadable},
        {.args = {"--has-p=nosuch"}, .status = 1, .err = "cap[nosuch] not recognized by library\n"},
        {.args = {"--has-p=cap_kill"},
         .status = 1,
         .err = perror_text("failed to get process capabilities", EPERM)},
        {.args = {"--has-i=cap_kill"},
         .status = 1,
         .err = perror_text("failed to get process capabilities", EPERM)},
        // These never read the three flags.
        {.args = {"--addamb=", "--delamb=,", "--noamb", "--has-b=cap_kill", "--dropped=63",
                  "--iab=bogus"},
         .status = 1,
         .err = "iab: 'bogus' malformed\n"},
    };
    for (const Case& c : cases) expect_case(c, options);
}

}  // namespace
