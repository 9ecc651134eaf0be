// An assertion whose query the kernel does not answer must fail: the fact
// it asserts has not been shown.  The kernel's refusal is faked with a
// seccomp filter loaded after the fact itself was made true.
#include <errno.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "vectors/vector_cases.h"

namespace {

// For before_exec: no-new-privs on, and from then on its query fails.
void set_no_new_privs_then_fail_its_query() {
    fail_call_when(SYS_prctl, 0, PR_GET_NO_NEW_PRIVS, EINVAL);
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
