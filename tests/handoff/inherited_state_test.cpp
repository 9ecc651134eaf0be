// The process state a caller hands kelrun (ignored or blocked signals, open
// pipes) must not change what the hand-off commands and the test child do.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "harness/harness.h"

namespace {

void ignore(int signo) {
    if (signal(signo, SIG_IGN) == SIG_ERR) _exit(126);
}

void block(int signo) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) _exit(126);
}

// SIGCHLD ignored the other way: children are reaped by the kernel.
void no_child_wait() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    action.sa_flags = SA_NOCLDWAIT;
    if (sigaction(SIGCHLD, &action, nullptr) != 0) _exit(126);
}

struct Inherited {
    const char* what;
    std::function<void()> setup;
};

// The runs end within seconds: a test child that sleeps its 30 s shows as a
// timeout, since the run is read until every copy of its pipes is closed.
struct Case {
    std::vector<std::string> args;
    int status;
    std::string err = "";
};

void expect_cases(const std::vector<Inherited>& states, const std::vector<Case>& cases) {
    for (const Inherited& state : states) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(state.what) + ": " + testing::PrintToString(c.args));
            RunOptions options;
            options.before_exec = state.setup;
            options.until_eof = true;
            options.timeout_seconds = 5;
            const double start = now();
            const RunResult r = run_kelrun(c.args, options);
            EXPECT_FALSE(r.timed_out);
            EXPECT_LT(now() - start, 3);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, c.status);
        }
    }
}

// Some init systems and container runtimes start their programs with
// SIGCHLD ignored; the kernel would then reap every child by itself.
TEST(InheritedState, IgnoredChildSignalLosesNoChildStatus) {
    // "=+" starts kelrun itself again.
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    const std::vector<Inherited> states = {
        {"SIGCHLD ignored", [] { ignore(SIGCHLD); }},
        {"SA_NOCLDWAIT", no_child_wait},
        {"SIGCHLD blocked", [] { block(SIGCHLD); }},
    };
    expect_cases(states,
                 {
                     {{"--shell=/bin/sh", "-+", "-c", "exit 3"}, 3},
                     {{"--shell=/bin/true", "-+"}, 0},
                     {{"=+"}, 0},
                     {{"=+", "--has-p=nosuch"}, 1, "cap[nosuch] not recognized by library\n"},
                     {{"--forkfor=30", "--killit=15"}, 0},
                     {{"--forkfor=30", "--killit=9", "--forkfor=30", "--killit=15"}, 0},
                 });
}

// The test child exists to be signalled: what the caller ignores or blocks
// must not protect it.
TEST(InheritedState, TestChildDiesOfSignalsTheCallerIgnoredOrBlocked) {
    std::vector<Inherited> states;
    std::vector<Case> cases;
    for (const int signo : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
        states = {
            {"ignored", [signo] { ignore(signo); }},
            {"blocked", [signo] { block(signo); }},
        };
        SCOPED_TRACE(signo);
        expect_cases(states, {{{"--forkfor=30", "--killit=" + std::to_string(signo)}, 0}});
    }
}

// A caller that reads kelrun's output to its end (out=$(kelrun ...), a
// pipe into another program) must not wait for the test child's sleep.
TEST(InheritedState, TestChildHoldsNoneOfTheCallersPipes) {
    const RunResult alone = run_kelrun({"--print"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    RunOptions options;
    options.until_eof = true;
    options.timeout_seconds = 5;
    const double start = now();
    const RunResult r = run_kelrun({"--forkfor=30", "--print"}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_LT(now() - start, 3);
    EXPECT_EQ(r.out, alone.out);
    EXPECT_EQ(r.status, 0) << r.err;

    const RunResult echoed =
        run_kelrun({"--forkfor=30", "--shell=/bin/echo", "--", "after"}, options);
    EXPECT_FALSE(echoed.timed_out);
    EXPECT_EQ(echoed.out, "after\n");
}

// What the test child holds, read from its /proc entry by the shell kelrun
// hands off to (the child's parent after the exec): its standard streams
// are /dev/null, and a descriptor the caller left open beside them is gone.
TEST(InheritedState, TestChildHasOnlyDevNullOpen) {
    if (access("/proc/self/task/1/children", F_OK) != 0 &&
        access("/proc/thread-self/children", F_OK) != 0)
        KELRUN_SKIP("this kernel does not list a process's children in /proc");
    RunOptions options;
    options.before_exec = [] {
        int fds[2];
        if (pipe(fds) != 0 || dup2(fds[1], 7) != 7) _exit(126);
    };
    const std::string script =
        "read kid rest < /proc/$$/task/$$/children; "
        "until grep -q '^State:.S' /proc/$kid/status; do sleep 0.1; done; "
        "for fd in /proc/$kid/fd/*; do echo \"${fd##*/} $(readlink $fd)\"; done; kill $kid";
    const RunResult r =
        run_kelrun({"--forkfor=30", "--shell=/bin/sh", "--", "-c", script}, options);
    EXPECT_EQ(r.out, "0 /dev/null\n1 /dev/null\n2 /dev/null\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
