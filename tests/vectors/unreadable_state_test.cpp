// A process whose capability state cannot be read: shows which commands
// read it, and that they read it before looking at their value.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "harness/emulation.h"
#include "vectors/vector_cases.h"

namespace {

// For before_exec: from here on capget fails with EPERM; every other call,
// and every call of another architecture, is allowed.
void deny_capget() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, seccomp_arch, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_capget, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    load_seccomp_filter(code, sizeof code / sizeof code[0]);
}

TEST(UnreadableState, StateIsReadBeforeTheValue) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_loads_no_seccomp);
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    if (seccomp_arch == 0) KELRUN_SKIP("no seccomp architecture constant for this machine");
    RunOptions options;
    options.before_exec = deny_capget;
    const std::string unreadable = std::string("Capabilities not available: ") + strerror(EPERM) + "\n";
    const std::vector<Case> cases = {
        // "--drop=" reads the state even for a list that names nothing,
        // and before any name is resolved.
        {{"--drop="}, 1, unreadable},
        {{"--strict", "--drop=,,"}, 1, unreadable},
        {{"--drop=nosuch"}, 1, unreadable},
        // The fixup reads the state before the text is parsed; without it
        // the parse error comes first.
        {{"--caps=garbage"}, 1, unreadable},
        {{"--strict", "--caps=garbage"}, 1, "unable to interpret [--caps=garbage]\n"},
        // "--inh=" needs the current flags whatever the fixup does.
        {{"--inh=cap_kill"}, 1, unreadable},
        {{"--strict", "--inh="}, 1, unreadable},
        {{"--has-p=nosuch"}, 1, "cap[nosuch] not recognized by library\n"},
        {{"--has-p=cap_kill"}, 1, std::string("failed to get process capabilities: ") + strerror(EPERM) + "\n"},
        {{"--has-i=cap_kill"}, 1, std::string("failed to get process capabilities: ") + strerror(EPERM) + "\n"},
        // These never read the three flags.
        {{"--addamb=", "--delamb=,", "--noamb", "--has-b=cap_kill", "--dropped=63", "--iab=bogus"}, 1,
         "iab: 'bogus' malformed\n"},
    };
    for (const Case& c : cases) expect_case(c, options);
}

}  // namespace
