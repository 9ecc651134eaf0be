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
        {{"--has-p=nosuch"}, 1, "cap[nosuch] not recognized by library\n"},
        {{"--has-i=nosuch"}, 1, "cap[nosuch] not recognized by library\n"},
        {{"--has-a=nosuch"}, 1, "cap[nosuch] not recognized by library\n"},
        {{"--has-b="}, 1, "cap[] not recognized by library\n"},
        {{"--dropped=nosuch"}, 1, "cap[nosuch] not recognized by library\n"},
        {{"--supports=nosuch"}, 1, "cap[nosuch] not recognized by library\n"},

        {{"--caps=cap_kill+p", "--has-p=cap_kill", "--has-p=CAP_KILL", "--has-p=5"}, 0, ""},
        {{"--caps=cap_kill+p", "--has-p=cap_chown"}, 1, "cap[cap_chown] not permitted\n"},
        {{"--caps=cap_kill+i cap_chown+ep", "--has-p=cap_kill"}, 1, "cap[cap_kill] not permitted\n"},
        {{"--has-p=63"}, 1, "cap[63] not permitted\n"},
        {{"--has-p=64"}, 1, "cap[64] not permitted\n"},
        {{"--inh=cap_kill", "--has-i=cap_kill"}, 0, ""},
        {{"--inh=", "--has-i=cap_kill"}, 1, "cap[cap_kill] not inheritable\n"},
        {{"--caps=cap_kill+ep", "--has-i=cap_kill"}, 1, "cap[cap_kill] not inheritable\n"},

        {{"--inh=cap_net_raw", "--addamb=cap_net_raw", "--has-a=cap_net_raw"}, 0, ""},
        {{"--inh=cap_net_raw", "--addamb=cap_net_raw", "--has-a=cap_kill"}, 1, "cap[cap_kill] not in ambient vector\n"},
        {{"--noamb", "--has-a=cap_net_raw"}, 1, "cap[cap_net_raw] not in ambient vector\n"},

        {{"--has-b=cap_kill", "--dropped=cap_sys_admin", "--drop=cap_sys_admin", "--dropped=cap_sys_admin"}, 1,
         "cap[cap_sys_admin] raised in bounding vector\n"},
        {{"--drop=cap_kill", "--dropped=cap_kill"}, 0, ""},
        {{"--drop=cap_kill", "--has-b=cap_kill"}, 1, "cap[cap_kill] not in bounding vector\n"},
        {{"--supports=cap_chown", "--drop=cap_chown", "--supports=cap_chown"}, 0, ""},

        // A number the kernel lacks is not raised anywhere.
        {{"--dropped=63", "--dropped=" + unsupported}, 0, ""},
        {{"--supports=63"}, 1, "cap[63=63] not supported by kernel\n"},
        {{"--supports=" + unsupported}, 1, "cap[" + unsupported + "=" + unsupported + "] not supported by kernel\n"},
        {{"--supports=2147483647"}, 1, "cap[2147483647=2147483647] not supported by kernel\n"},
        {{"--supports=" + std::to_string(kernel_last_cap())}, 0, ""},

        {{"--has-ambient"}, 0, ""},
    };
    for (const Case& c : cases) expect_case(c);
}

TEST(Assertions, CapabilityFactsAsUnprivilegedCaller) {
    KELRUN_REQUIRE_ROOT();
    RunOptions nobody;
    nobody.before_exec = become_nobody;
    const std::vector<Case> cases = {
        {{"--has-p=cap_chown"}, 1, "cap[cap_chown] not permitted\n"},
        {{"--has-i=cap_chown"}, 1, "cap[cap_chown] not inheritable\n"},
        {{"--has-a=cap_chown"}, 1, "cap[cap_chown] not in ambient vector\n"},
        {{"--has-p=nosuch"}, 1, "cap[nosuch] not recognized by library\n"},
        {{"--supports=cap_chown"}, 0, ""},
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
        {{"--is-uid=" + uid, "--is-gid=" + gid}, 0, ""},
        {{"--is-uid=0x0", "--is-uid=00", "--is-gid=0X0"}, 0, ""},
        {{"--is-uid=0x3e8"}, 1, "uid: got=0, want=1000\n"},
        {{"--is-gid=010"}, 1, "gid: got=0, want=8\n"},
        {{"--is-uid=-1"}, 1, "invalid --is-uid value: want non-negative integer, got \"-1\"\n"},
        {{"--is-uid="}, 1, "invalid --is-uid value: want non-negative integer, got \"\"\n"},
        {{"--is-gid=1x"}, 1, "invalid --is-gid value: want non-negative integer, got \"1x\"\n"},
        {{"--has-no-new-privs"}, 1, "no-new-privs not set\n"},
    };
    for (const Case& c : as_root) expect_case(c);

    RunOptions nobody;
    nobody.before_exec = become_nobody;
    const std::vector<Case> as_nobody = {
        {{"--is-uid=65534", "--is-uid=0xfffe", "--is-gid=0177776"}, 0, ""},
        {{"--is-uid=0"}, 1, "uid: got=65534, want=0\n"},
        {{"--is-gid=0"}, 1, "gid: got=65534, want=0\n"},
    };
    for (const Case& c : as_nobody) expect_case(c, nobody);

    // Effective ids of 0 do not make the real ones match.
    RunOptions real_nobody;
    real_nobody.before_exec = become_nobody_by_real_ids;
    const std::vector<Case> by_real_ids = {
        {{"--is-uid=0"}, 1, "uid: got=65534, want=0\n"},
        {{"--is-gid=0"}, 1, "gid: got=65534, want=0\n"},
        {{"--is-uid=65534", "--is-gid=65534"}, 0, ""},
    };
    for (const Case& c : by_real_ids) expect_case(c, real_nobody);

    RunOptions limited;
    limited.before_exec = set_no_new_privs;
    expect_case({{"--has-no-new-privs", "--has-no-new-privs"}, 0, ""}, limited);
}

TEST(Assertions, InmodeMismatchGoesToStandardOutput) {
    const RunResult r = run_kelrun({"--inmode=NOSUCH"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(r.out, match, std::regex("mismatched mode got=([A-Z]+) want=NOSUCH\n"))) << r.out;
    const std::string got = match[1];
    // A process with no securebits runs the kernel's default model.
    if (prctl(PR_GET_SECUREBITS, 0, 0, 0, 0) == 0) {
        EXPECT_EQ(got, "LEGACY");
    }

    // The name it reports is the one that passes.
    expect_case({{"--inmode=" + got}, 0, ""});
    expect_case({{"--inmode=" + got + "X"}, 1, "", "mismatched mode got=" + got + " want=" + got + "X\n"});
    expect_case({{"--inmode="}, 1, "", "mismatched mode got=" + got + " want=\n"});
}

}  // namespace
