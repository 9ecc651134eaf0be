// The assertions about ids, no-new-privs and the library's mode: which
// results pass, the exact messages, and the facts they read from the kernel.
#include <sys/prctl.h>
#include <unistd.h>

#include <regex>

#include "harness/harness.h"

namespace {

void become_nobody_by_real_ids() {
    if (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0) _exit(126);
}

void set_no_new_privs() {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(126);
}

TEST(CredentialAssertions, IdsAndNoNewPrivs) {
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

TEST(CredentialAssertions, InmodeMismatchGoesToStandardOutput) {
    const std::string modes = "; its modes are MIXED, NOPRIV, PURE and LEGACY\n";
    const RunResult r = run_kelrun({"--inmode=NOSUCH"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelrun: the library has no mode [NOSUCH]" + modes);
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
    // A name that is no mode of the library's says so after the mismatch.
    expect_case({.args = {"--inmode=" + got + "X"},
                 .status = 1,
                 .err = "kelrun: the library has no mode [" + got + "X]" + modes,
                 .out = "mismatched mode got=" + got + " want=" + got + "X\n"});
    expect_case({.args = {"--inmode="},
                 .status = 1,
                 .err = "kelrun: the library has no mode []" + modes,
                 .out = "mismatched mode got=" + got + " want=\n"});
    // A mode that is not the current one: the mismatch alone.
    const std::string other = got == "MIXED" ? "PURE" : "MIXED";
    expect_case({.args = {"--inmode=" + other},
                 .status = 1,
                 .out = "mismatched mode got=" + got + " want=" + other + "\n"});
}

}  // namespace
