#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <velquor.h>

#include <string>

#include "child.h"

namespace {

pid_t launch(const char* path, const char* const* argv, const char* const* envp = nullptr) {
    cap_launch_t launcher = cap_new_launcher(path, argv, envp);
    if (launcher == nullptr) return -2;
    const pid_t pid = cap_launch(launcher, nullptr);
    const int saved = errno;
    cap_free(launcher);
    errno = saved;
    return pid;
}

int exit_status(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The failed child is reaped by the library, so no child of ours remains.
bool no_children_left() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(Launcher, ReportsTheExecveError) {
    const struct {
        const char* path;
        int err;
    } cases[] = {{"/nonexistent/velquor-program", ENOENT}, {"/etc/passwd", EACCES}, {"/", EACCES}};
    for (const auto& t : cases) {
        const char* argv[] = {t.path, nullptr};
        errno = 0;
        EXPECT_EQ(launch(t.path, argv), -1) << t.path;
        EXPECT_EQ(errno, t.err) << t.path;
        EXPECT_TRUE(no_children_left()) << t.path;
    }
}

// A caller's signal handler may interrupt the wait for the child's report
// (a handler installed without SA_RESTART): the execve error must still
// come back, never a pid of a child that exits 127.
TEST(Launcher, ReportsTheExecveErrorWhenSignalsInterruptTheWait) {
    EXPECT_CHILD([] {
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        CHILD_CHECK(sigaction(SIGALRM, &action, nullptr) == 0);
        const itimerval often = {{0, 20}, {0, 20}};
        CHILD_CHECK(setitimer(ITIMER_REAL, &often, nullptr) == 0);
        const char* argv[] = {"velquor-program", nullptr};
        for (int round = 0; round < 200; ++round) {
            errno = 0;
            const pid_t pid = launch("/nonexistent/velquor-program", argv);
            const int err = errno;
            CHILD_CHECK_EQ(pid, -1);
            CHILD_CHECK_EQ(err, ENOENT);
        }
        const itimerval off = {};
        CHILD_CHECK(setitimer(ITIMER_REAL, &off, nullptr) == 0);
        CHILD_CHECK(no_children_left());
        return 0;
    });
}

// The launcher blocks every signal across its fork; the program must start
// with the caller's own mask, not with everything blocked.
TEST(Launcher, StartsTheProgramWithTheCallersSignalMask) {
    EXPECT_CHILD([] {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        CHILD_CHECK(sigprocmask(SIG_SETMASK, &usr1, nullptr) == 0);
        // SIGUSR1 is signal 10: bit 9 of the mask.
        // grep itself, not through a shell, which sets its own mask.
        const char* argv[] = {"grep", "-q", "^SigBlk:[[:space:]]*0000000000000200$",
                              "/proc/self/status", nullptr};
        const pid_t pid = launch("/bin/grep", argv);
        CHILD_CHECK(pid > 0);
        CHILD_CHECK_EQ(exit_status(pid), 0);
        sigset_t now;
        CHILD_CHECK(sigprocmask(SIG_SETMASK, nullptr, &now) == 0);
        CHILD_CHECK(sigismember(&now, SIGUSR1) == 1 && sigismember(&now, SIGALRM) == 0);
        return 0;
    });
}

TEST(Launcher, ReturnsThePidOfTheRunningProgram) {
    const char* argv[] = {"sh", "-c", "exit 7", nullptr};
    const pid_t pid = launch("/bin/sh", argv);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(exit_status(pid), 7);
}

TEST(Launcher, PassesTheEnvironmentAndLeaksNoDescriptor) {
    // The library's pipe takes the lowest free descriptors.
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    const std::string script = "[ \"$VQ_PROBE\" = yes ] && [ ! -e /proc/self/fd/" +
                               std::to_string(lowest) + " ] && [ ! -e /proc/self/fd/" +
                               std::to_string(lowest + 1) + " ]";
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    const char* envp[] = {"VQ_PROBE=yes", "PATH=/usr/bin:/bin", nullptr};
    const pid_t pid = launch("/bin/sh", argv, envp);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(exit_status(pid), 0) << script;
    EXPECT_EQ(fcntl(lowest, F_GETFD), -1) << "descriptor left open in the caller";
}

TEST(Launcher, RefusesBadArguments) {
    const char* argv[] = {"true", nullptr};
    errno = 0;
    EXPECT_EQ(cap_new_launcher(nullptr, argv, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(cap_new_launcher("/bin/true", nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);

    cap_launch_t launcher = cap_new_launcher("/bin/true", argv, nullptr);
    ASSERT_NE(launcher, nullptr);
    int data = 0;
    errno = 0;
    EXPECT_EQ(cap_launch(launcher, &data), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(no_children_left());
    cap_free(launcher);
    errno = 0;
    EXPECT_EQ(cap_launch(nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
