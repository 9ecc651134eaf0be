// An assertion whose query the kernel does not answer must fail: the fact
// it asserts has not been shown.  The kernel's refusal is faked with a
// seccomp filter loaded after the fact itself was made true.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "vectors/vector_cases.h"

namespace {

// For before_exec: no-new-privs on, and from then on its query fails.
void set_no_new_privs_then_fail_its_query() {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(126);
    const sock_filter code[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_GET_NO_NEW_PRIVS, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    load_seccomp_filter(code, sizeof code / sizeof code[0]);
}

TEST(UnansweredQuery, NoNewPrivsAssertionFailsWhenTheQueryFails) {
    KELRUN_REQUIRE_SECCOMP();
    RunOptions options;
    options.before_exec = set_no_new_privs_then_fail_its_query;
    // The flag is on (the started program shows it), but kelrun cannot
    // learn that, so its assertion does not hold.
    const RunResult shown = run_kelrun(then_show_status(), options);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(status_field(shown.out, "NoNewPrivs"), "1");
    expect_case({.args = {"--has-no-new-privs"}, .status = 1, .err = "no-new-privs not set\n"},
                options);
}

}  // namespace
