// The capability assertions: which results pass, the exact messages, and
// the facts they read from the kernel.
#include <grp.h>

#include "vectors/vector_cases.h"

namespace {

// The options of a case take effect from left to right, and an assertion sees the state at its own
// place. With "--dropped=cap_sys_admin" both before and after the matching "--drop", the first one
// fails and the run ends there with status 1.
TEST(Assertions, CapabilityFactsAsRoot) {
    // The cases raise and drop several named capabilities and expect cap_sys_admin to be in the
    // bounding vector at the start, so a reduced vector would change their results.
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    // The first number above the kernel's last capability: 41 where the last is 40. It is worked
    // out at run time so that the limit is tested on whatever kernel runs the test.
    const std::string unsupported = std::to_string(kernel_last_cap() + 1);
    // An unknown name is rejected as not recognized, but an unknown number is not: 63 and 64 are
    // merely "not permitted". "cap_kill", "CAP_KILL" and "5" must all find the same bit. Each
    // assertion looks at its own set, so cap_kill in the inheritable set alone does not satisfy
    // "--has-p". "--supports" still passes after a drop, because it asks about the kernel and not
    // the process.
    const std::vector<Case> cases = {
        {.args = {"--has-p=nosuch"}, .status = 1, .err = "cap[nosuch] not recognized by library\n"},
        {.args = {"--has-i=nosuch"}, .status = 1, .err = "cap[nosuch] not recognized by library\n"},
        {.args = {"--has-a=nosuch"}, .status = 1, .err = "cap[nosuch] not recognized by library\n"},
        {.args = {"--has-b="}, .status = 1, .err = "cap[] not recognized by library\n"},
        {.args = {"--dropped=nosuch"},
         .status = 1,
         .err = "cap[nosuch] not recognized by library\n"},
        {.args = {"--supports=nosuch"},
         .status = 1,
         .err = "cap[nosuch] not recognized by library\n"},

        {.args = {"--caps=cap_kill+p", "--has-p=cap_kill", "--has-p=CAP_KILL", "--has-p=5"},
         .status = 0},
        {.args = {"--caps=cap_kill+p", "--has-p=cap_chown"},
         .status = 1,
         .err = "cap[cap_chown] not permitted\n"},
        {.args = {"--caps=cap_kill+i cap_chown+ep", "--has-p=cap_kill"},
         .status = 1,
         .err = "cap[cap_kill] not permitted\n"},
        {.args = {"--has-p=63"}, .status = 1, .err = "cap[63] not permitted\n"},
        {.args = {"--has-p=64"}, .status = 1, .err = "cap[64] not permitted\n"},
        {.args = {"--inh=cap_kill", "--has-i=cap_kill"}, .status = 0},
        {.args = {"--inh=", "--has-i=cap_kill"},
         .status = 1,
         .err = "cap[cap_kill] not inheritable\n"},
        {.args = {"--caps=cap_kill+ep", "--has-i=cap_kill"},
         .status = 1,
         .err = "cap[cap_kill] not inheritable\n"},

        {.args = {"--inh=cap_net_raw", "--addamb=cap_net_raw", "--has-a=cap_net_raw"}, .status = 0},
        {.args = {"--inh=cap_net_raw", "--addamb=cap_net_raw", "--has-a=cap_kill"},
         .status = 1,
         .err = "cap[cap_kill] not in ambient vector\n"},
        {.args = {"--noamb", "--has-a=cap_net_raw"},
         .status = 1,
         .err = "cap[cap_net_raw] not in ambient vector\n"},

        {.args = {"--has-b=cap_kill", "--dropped=cap_sys_admin", "--drop=cap_sys_admin",
                  "--dropped=cap_sys_admin"},
         .status = 1,
         .err = "cap[cap_sys_admin] raised in bounding vector\n"},
        {.args = {"--drop=cap_kill", "--dropped=cap_kill"}, .status = 0},
        {.args = {"--drop=cap_kill", "--has-b=cap_kill"},
         .status = 1,
         .err = "cap[cap_kill] not in bounding vector\n"},
        {.args = {"--supports=cap_chown", "--drop=cap_chown", "--supports=cap_chown"}, .status = 0},

        // A number the kernel lacks is not raised anywhere.
        {.args = {"--dropped=63", "--dropped=" + unsupported}, .status = 0},
        {.args = {"--supports=63"}, .status = 1, .err = "cap[63=63] not supported by kernel\n"},
        {.args = {"--supports=" + unsupported},
         .status = 1,
         .err = "cap[" + unsupported + "=" + unsupported + "] not supported by kernel\n"},
        {.args = {"--supports=2147483647"},
         .status = 1,
         .err = "cap[2147483647=2147483647] not supported by kernel\n"},
        {.args = {"--supports=" + std::to_string(kernel_last_cap())}, .status = 0},

        {.args = {"--has-ambient"}, .status = 0},
    };
    for (const Case& c : cases) expect_case(c);
}

// No case here sets up any capability first, so the three "--has-" assertions on cap_chown must
// fail from the caller's own state. "--supports" still passes, since what the kernel knows does
// not depend on who asks, and an unknown name gives the same message as it does for root.
TEST(Assertions, CapabilityFactsAsUnprivilegedCaller) {
    KELRUN_REQUIRE_ROOT();
    const RunOptions nobody = as_nobody();
    const std::vector<Case> cases = {
        {.args = {"--has-p=cap_chown"}, .status = 1, .err = "cap[cap_chown] not permitted\n"},
        {.args = {"--has-i=cap_chown"}, .status = 1, .err = "cap[cap_chown] not inheritable\n"},
        {.args = {"--has-a=cap_chown"},
         .status = 1,
         .err = "cap[cap_chown] not in ambient vector\n"},
        {.args = {"--has-p=nosuch"}, .status = 1, .err = "cap[nosuch] not recognized by library\n"},
        {.args = {"--supports=cap_chown"}, .status = 0},
    };
    for (const Case& c : cases) expect_case(c, nobody);
}

}  // namespace
