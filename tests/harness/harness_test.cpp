// The harness's own promises: what it starts can be run by the user a test
// drops to, wherever the build tree lies, and a child that cannot start its
// program fails the test with the reason.
#include <gtest/gtest-spi.h>
#include <linux/seccomp.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "harness/harness.h"

namespace {

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

TEST(Harness, TheStagedProgramsLieWhereOnlyTheirOwnerCanWriteAndEveryoneCanRun) {
    const std::string binary = kelrun_binary();
    const std::string dir = parent_of(binary);
    EXPECT_EQ(binary.substr(dir.size()), "/kelrun");
    for (const std::string& path : {dir, binary}) {
        struct stat info;
        ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_uid, geteuid()) << path;
        EXPECT_EQ(info.st_mode & 07777, 0755u) << path;
    }
    EXPECT_EQ(parent_of(dir), "/tmp");

    KELRUN_REQUIRE_ROOT();
    RunOptions nobody;
    nobody.before_exec = become_nobody;
    const RunResult r = run_kelrun({"--is-uid=65534", "--print"}, nobody);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("\nuid=65534("));
}

// A forked child inherits the harness's copies; leaving through exit(), it
// must not remove them from under the test.
TEST(Harness, AForkedChildLeavesTheCopiesInPlace) {
    const std::string binary = kelrun_binary();
    const pid_t heir = fork();
    ASSERT_GE(heir, 0);
    if (heir == 0) exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(heir, &status, 0), heir);
    EXPECT_TRUE(exists(binary));
    EXPECT_EQ(run_kelrun({"--quiet"}).status, 0);
}

void start_missing_program() {
    RunOptions options;
    options.binary = "/nonexistent/kelrun";
    run_kelrun({}, options);
}

void fail_a_setup_step() {
    RunOptions options;
    options.before_exec = [] {
        errno = EPERM;
        child_setup_failed("taking a step");
    };
    run_kelrun({}, options);
}

TEST(Harness, AChildThatCannotStartItsProgramFailsTheTestWithTheReason) {
    EXPECT_NONFATAL_FAILURE(start_missing_program(), "cannot execute /nonexistent/kelrun (as uid " +
                                                         std::to_string(geteuid()));
    EXPECT_NONFATAL_FAILURE(start_missing_program(), std::string("): ") + strerror(ENOENT));
    EXPECT_NONFATAL_FAILURE(fail_a_setup_step(),
                            std::string("taking a step (as uid ") + std::to_string(geteuid()) +
                                ", gid " + std::to_string(getegid()) + "): " + strerror(EPERM));
}

// A 64-bit argument whose two halves differ: a filter reads the half it
// compares at the offset of the machine's byte order.
TEST(Harness, AFilterReadsTheLowWordOfAnArgument) {
    for (unsigned arg = 0; arg < 6; ++arg) {
        seccomp_data data{};
        data.args[arg] = 0x1122334455667788u;
        uint32_t word;
        memcpy(&word, reinterpret_cast<const char*>(&data) + seccomp_arg_low_word(arg),
               sizeof word);
        EXPECT_EQ(word, 0x55667788u) << "argument " << arg;
    }
}

// The errno of close(VALUE) in a child that fails close with ENOTTY when
// its argument's low word is 0x777.
int close_errno_under_filter(unsigned long value) {
    const pid_t pid = fork();
    if (pid == 0) {
        fail_call_when(SYS_close, 0, 0x777, ENOTTY);
        const long result = syscall(SYS_close, value);
        _exit(result == 0 ? 0 : errno);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Harness, FailCallWhenComparesTheLowWordOnly) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_SECCOMP();
    struct {
        unsigned long long value;
        int error;
    } const cases[] = {
        {0x777, ENOTTY},
        {0x999, EBADF},
        {0x1234567800000777, ENOTTY},
        {0x0000077700000999, EBADF},
    };
    for (const auto& c : cases) {
        // A 32-bit machine passes no high word.
        if (c.value > static_cast<unsigned long>(-1)) continue;
        EXPECT_EQ(close_errno_under_filter(static_cast<unsigned long>(c.value)), c.error)
            << std::hex << c.value;
    }
}

}  // namespace
