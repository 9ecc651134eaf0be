// A kernel without an ambient vector, faked with a seccomp filter that
// answers every PR_CAP_AMBIENT request with EINVAL: the reports still
// complete, saying the vector is unsupported, and only the assertion that
// asks for the vector fails.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <velquor.h>

#include "harness/emulation.h"
#include "harness/harness.h"

namespace {

void fake_kernel_without_ambient() {
    const sock_filter code[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, seccomp_arg_low_word(0)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_CAP_AMBIENT, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
    };
    load_seccomp_filter(code, sizeof code / sizeof code[0]);
}

std::string own_iab_text() {
    cap_iab_t iab = cap_iab_get_proc();
    char* text = cap_iab_to_text(iab);
    std::string copy = text ? text : "?";
    cap_free(text);
    cap_free(iab);
    return copy;
}

TEST(NoAmbientKernel, ReportsCompleteAndSayTheVectorIsUnsupported) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_SECCOMP();
    if (status_mask(self_status(), "CapAmb") != 0)
        KELRUN_SKIP("the test process has ambient capabilities");
    RunOptions old;
    old.before_exec = fake_kernel_without_ambient;

    const RunResult print = run_kelrun({"--print"}, old);
    ASSERT_EQ(print.status, 0) << print.err;
    EXPECT_THAT(print.out, testing::HasSubstr("\nAmbient set = <unsupported>\n"));
    EXPECT_THAT(print.out, testing::HasSubstr("\nCurrent IAB: " + own_iab_text() + "\n"));
    EXPECT_THAT(print.out, testing::HasSubstr(" secure-keep-caps: "));
    EXPECT_EQ(print.out.find("secure-no-ambient-raise"), std::string::npos) << print.out;

    const RunResult current = run_kelrun({"--current"}, old);
    EXPECT_EQ(current.status, 0) << current.err;

    const RunResult has = run_kelrun({"--has-ambient"}, old);
    EXPECT_EQ(has.status, 1);
    EXPECT_EQ(has.err, std::string("ambient set not supported: ") + strerror(EINVAL) + "\n");
    // Without the vector nothing is ambient.
    const RunResult has_a = run_kelrun({"--has-a=cap_kill"}, old);
    EXPECT_EQ(has_a.status, 1);
    EXPECT_EQ(has_a.err, "cap[cap_kill] not in ambient vector\n");
}

}  // namespace
