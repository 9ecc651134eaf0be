// The eleven assertions: which results pass, the exact messages, and the
// facts they read from the kernel.
#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <regex>

#include "vectors/vector_cases.h"

namespace {

TEST(Assertions, CapabilityFactsAsRoot) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    const std::string unsupported = std::to_string(kernel_last_cap() + 1);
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

void become_nobody_by_real_ids() {
    if (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0) _exit(126);
}

void set_no_new_privs() {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(126);
}

TEST(Assertions, IdsAndNoNewPrivs) {
    KELRUN_REQUIRE_ROOT();
    const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
    const std::vector<Case> as_root = {
        {.args = {"--is-uid=" + uid, "--is-gid=" + gid}, .status = 0},
        {.args = {"--is-uid=0x0", "--is-uid=00", "--is-gid=0X0"}, .status = 0},
        {.args = {"--is-uid=0x3e8"}, .status = 1, .err = "uid: got=0, want=1000\n"},
        {.args = {"--is-gid=010"}, .status = 1, .err = "gid: got=0, want=8\n"},
        {.args = {"--is-uid=-1"},
         .status = 1,
         .err = "invalid --is-uid value: want non-negative integer, got \"-1\"\n"},
        {.args = {"--is-uid="},
         .status = 1,
         .err = "invalid --is-uid value: want non-negative integer, got \"\"\n"},
        {.args = {"--is-gid=1x"},
         .status = 1,
         .err = "invalid --is-gid value: want non-negative integer, got \"1x\"\n"},
        {.args = {"--has-no-new-privs"}, .status = 1, .err = "no-new-privs not set\n"},
    };
    for (const Case& c : as_root) expect_case(c);

    const RunOptions nobody = as_nobody();
    const std::vector<Case> as_nobody = {
        {.args = {"--is-uid=65534", "--is-uid=0xfffe", "--is-gid=0177776"}, .status = 0},
        {.args = {"--is-uid=0"}, .status = 1, .err = "uid: got=65534, want=0\n"},
        {.args = {"--is-gid=0"}, .status = 1, .err = "gid: got=65534, want=0\n"},
    };
    for (const Case& c : as_nobody) expect_case(c, nobody);

    // Effective ids of 0 do not make the real ones match.
    RunOptions real_nobody;
    real_nobody.before_exec = become_nobody_by_real_ids;
    const std::vector<Case> by_real_ids = {
        {.args = {"--is-uid=0"}, .status = 1, .err = "uid: got=65534, want=0\n"},
        {.args = {"--is-gid=0"}, .status = 1, .err = "gid: got=65534, want=0\n"},
        {.args = {"--is-uid=65534", "--is-gid=65534"}, .status = 0},
    };
    for (const Case& c : by_real_ids) expect_case(c, real_nobody);

    RunOptions limited;
    limited.before_exec = set_no_new_privs;
    expect_case({.args = {"--has-no-new-privs", "--has-no-new-privs"}, .status = 0}, limited);
}

TEST(Assertions, InmodeMismatchGoesToStandardOutput) {
    const RunResult r = run_kelrun({"--inmode=NOSUCH"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(r.out, match, std::regex("mismatched mode got=([A-Z]+) want=NOSUCH\n")))
        << r.out;
    const std::string got = match[1];
    // A process with no securebits runs the kernel's default model.
    if (prctl(PR_GET_SECUREBITS, 0, 0, 0, 0) == 0) {
        EXPECT_EQ(got, "LEGACY");
    }

    // The name it reports is the one that passes.
    expect_case({.args = {"--inmode=" + got}, .status = 0});
    expect_case({.args = {"--inmode=" + got + "X"},
                 .status = 1,
                 .out = "mismatched mode got=" + got + " want=" + got + "X\n"});
    expect_case(
        {.args = {"--inmode="}, .status = 1, .out = "mismatched mode got=" + got + " want=\n"});
}

}  // namespace
