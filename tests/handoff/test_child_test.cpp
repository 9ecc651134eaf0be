// "--forkfor=" and "--killit=": the sleeping test child, its signals and
// its end.  A child that must be killed sleeps 30 s, so a kill that does
// not work shows as a timeout; one that must end by itself sleeps 1 s.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "harness/harness.h"
#include "harness/scratch_dir.h"

namespace {

struct Timed {
    RunResult result;
    double seconds;
};

// Waits until the test child has closed its copy of the output pipes too,
// so a child left behind shows as a timeout.  The signals under test get
// their default actions back, whatever the test runner inherited.
Timed run_to_the_end(const std::vector<std::string>& args, RunOptions options = {}) {
    options.before_exec = [then = options.before_exec] {
        for (const int signo :
             {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
            signal(signo, SIG_DFL);
        if (then) then();
    };
    options.until_eof = true;
    options.timeout_seconds = 5;
    const double start = now();
    RunResult result = run_kelrun(args, options);
    return {result, now() - start};
}

// The same for runs that each wait for a child's sleep to end: they run
// side by side, so the test lasts one sleep, not one per run.
std::vector<Timed> run_side_by_side(const std::vector<std::vector<std::string>>& runs) {
    std::vector<Timed> results(runs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] { results[i] = run_to_the_end(runs[i]); });
    for (std::thread& thread : threads) thread.join();
    return results;
}

TEST(TestChild, RefusalsAndBadValues) {
    const Case cases[] = {
        {.args = {"--killit=9"}, .err = "no forked process to kill\n"},
        {.args = {"--killit=x"},
         .err = "invalid --killit signo value: want non-negative integer, got \"x\"\n"},
        {.args = {"--killit=-1"},
         .err = "invalid --killit signo value: want non-negative integer, got \"-1\"\n"},
        {.args = {"--killit="},
         .err = "invalid --killit signo value: want non-negative integer, got \"\"\n"},
        {.args = {"--forkfor=x"},
         .err = "invalid --forkfor value: want non-negative integer, got \"x\"\n"},
        {.args = {"--forkfor=1", "--killit=nine"},
         .err = "invalid --killit signo value: want non-negative integer, got \"nine\"\n"},
        // The second fork is refused before its value is looked at.
        {.args = {"--forkfor=1", "--forkfor=1"}, .err = "already forked\n"},
        {.args = {"--forkfor=1", "--forkfor=bad"}, .err = "already forked\n"},
        {.args = {"--forkfor=1", "--forkfor=0"}, .err = "already forked\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = run_kelrun(c.args);
        EXPECT_EQ(without_reason_line(r.err), c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(TestChild, ZeroSecondsIsRefusedWithTheUsage) {
    const RunResult usage = run_kelrun({"--bogus"});
    ASSERT_EQ(usage.status, 1);
    const RunResult r = run_kelrun({"--forkfor=0"});
    EXPECT_EQ(r.err, "require non-zero --forkfor value\n");
    EXPECT_EQ(r.out, usage.out);
    EXPECT_EQ(r.status, 1);
}

TEST(TestChild, SignalThatEndsTheChildSucceedsAtOnce) {
    for (const int signo : {SIGTERM, SIGKILL, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signo);
        const Timed t = run_to_the_end({"--forkfor=30", "--killit=" + std::to_string(signo)});
        EXPECT_FALSE(t.result.timed_out);
        EXPECT_LT(t.seconds, 3);
        EXPECT_EQ(t.result.err, "");
        EXPECT_EQ(t.result.status, 0);
    }
}

// SIGQUIT dumps core, which sets a flag beside the signal number in the
// status word; the flag takes no part in the check.
TEST(TestChild, SignalThatDumpsCoreSucceeds) {
    std::ifstream pattern_file("/proc/sys/kernel/core_pattern");
    std::string pattern;
    std::getline(pattern_file, pattern);
    if (pattern.rfind("core", 0) != 0)
        KELRUN_SKIP("core_pattern is \"" + pattern + "\", not a file in the working directory");
    ScratchDir dir;
    RunOptions options;
    options.before_exec = [&dir] {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        if (chdir(dir.path.c_str()) != 0 || setrlimit(RLIMIT_CORE, &unlimited) != 0) _exit(126);
        // A sanitizer build would otherwise set the core limit back to 0.
        const char* asan = getenv("ASAN_OPTIONS");
        const std::string options_text = std::string(asan ? asan : "") + ":disable_coredump=0";
        setenv("ASAN_OPTIONS", options_text.c_str(), 1);
    };
    const Timed t = run_to_the_end({"--forkfor=30", "--killit=3"}, options);
    EXPECT_EQ(t.result.err, "");
    EXPECT_EQ(t.result.status, 0);
    EXPECT_LT(t.seconds, 3);
    bool dumped = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        dumped = dumped || entry.path().filename().string().rfind("core", 0) == 0;
    EXPECT_TRUE(dumped) << "no core file, so the core-dump flag was not exercised";
}

// Signals the child does not die of: the wait lasts until its sleep ends.
TEST(TestChild, SignalThatDoesNotEndTheChildWaitsForItsSleep) {
    struct SignalCase {
        int signo;
        std::string err;
        int status;
    };
    const std::vector<SignalCase> cases{
        {0, "", 0},
        {SIGCHLD, "child terminated with odd signal (17 != 0)\n", 1},
        {SIGCONT, "child terminated with odd signal (18 != 0)\n", 1},
    };
    std::vector<std::vector<std::string>> runs;
    for (const SignalCase& c : cases)
        runs.push_back({"--forkfor=1", "--killit=" + std::to_string(c.signo)});
    const std::vector<Timed> results = run_side_by_side(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].signo);
        EXPECT_EQ(results[i].result.err, cases[i].err);
        EXPECT_EQ(results[i].result.status, cases[i].status);
        EXPECT_GT(results[i].seconds, 0.9);
        EXPECT_FALSE(results[i].result.timed_out);
    }
}

// A stop signal leaves the child stopped, not ended: the check fails, and
// the stopped child is killed and reaped rather than waited for for ever.
// kelrun gets a process group of its own in this session, so the group is
// not orphaned and the kernel delivers SIGTSTP, SIGTTIN and SIGTTOU too.
TEST(TestChild, StopSignalFailsAndTheStoppedChildIsKilled) {
    for (const int signo : {SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(signo);
        RunOptions options;
        options.before_exec = [] {
            if (setpgid(0, 0) != 0) _exit(126);
        };
        const Timed t =
            run_to_the_end({"--forkfor=30", "--killit=" + std::to_string(signo)}, options);
        EXPECT_FALSE(t.result.timed_out) << "the stopped child was left behind";
        EXPECT_LT(t.seconds, 3);
        EXPECT_EQ(t.result.err,
                  "child terminated with odd signal (" + std::to_string(signo) + " != 9)\n");
        EXPECT_EQ(t.result.status, 1);
    }
}

TEST(TestChild, ChildCanBeForkedAgainAfterItWasKilled) {
    const Timed t = run_to_the_end({"--forkfor=30", "--killit=9", "--forkfor=30", "--killit=15"});
    EXPECT_EQ(t.result.err, "");
    EXPECT_EQ(t.result.status, 0);
    EXPECT_LT(t.seconds, 3);
}

// The child shares the output pipe: what the parent wrote before the fork
// must appear once, also after the child has ended.
TEST(TestChild, OutputAroundTheForkAppearsOnce) {
    std::vector<Case> cases;
    for (const std::string report : {"--print", "--decode=3"}) {
        const RunResult alone = run_kelrun({report});
        ASSERT_EQ(alone.status, 0) << report << ": " << alone.err;
        ASSERT_NE(alone.out, "") << report;
        cases.push_back({.args = {report, "--forkfor=1"}, .out = alone.out});
        cases.push_back({.args = {"--forkfor=1", report}, .out = alone.out});
        cases.push_back({.args = {report, "--forkfor=1", report}, .out = alone.out + alone.out});
        cases.push_back({.args = {report, "--forkfor=1", "--shell=/bin/echo", "--", "after"},
                         .out = alone.out + "after\n"});
    }
    std::vector<std::vector<std::string>> runs;
    for (const Case& c : cases) runs.push_back(c.args);
    const std::vector<Timed> results = run_side_by_side(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(cases[i].args));
        EXPECT_FALSE(results[i].result.timed_out);
        EXPECT_EQ(results[i].result.out, cases[i].out);
        EXPECT_EQ(results[i].result.status, 0) << results[i].result.err;
    }
}

// The fork blocks every signal across it; the program handed off after it
// starts with the caller's mask all the same.
TEST(TestChild, TheProgramHandedOffAfterItHasTheCallersSignalMask) {
    const int blocked[] = {SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGRTMIN + 3};
    uint64_t expected = 0;
    for (const int signo : blocked) expected |= uint64_t{1} << (signo - 1);
    RunOptions options;
    options.before_exec = [&blocked] {
        sigset_t mask;
        sigemptyset(&mask);
        for (const int signo : blocked) sigaddset(&mask, signo);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
    };
    const RunResult plain = run_kelrun(then_show_status(), options);
    const RunResult forked = run_kelrun(concat({"--forkfor=1"}, then_show_status()), options);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(forked.status, 0) << forked.err;
    EXPECT_EQ(status_field(forked.out, "SigBlk"), status_field(plain.out, "SigBlk"));
    // Under emulation the emulator's own signal handling (it maps the
    // real-time signals) stands between the caller and the program, so
    // there only the comparison above is the test's.
    if (!target_emulator()) {
        EXPECT_EQ(status_mask(forked.out, "SigBlk"), expected);
    }
}

TEST(TestChild, FailedWaitIsReportedWithTheResultUnsigned) {
    KELRUN_REQUIRE_SECCOMP();
    RunOptions options;
    // The reaping wait (WUNTRACED) fails as if the child were gone.
    options.before_exec = [] { fail_call_when(SYS_wait4, 2, WUNTRACED, ECHILD); };
    const Timed t = run_to_the_end({"--forkfor=30", "--killit=15"}, options);
    EXPECT_THAT(t.result.err,
                testing::MatchesRegex("waitpid didn't match child: [0-9]+ != 4294967295\n"));
    EXPECT_EQ(t.result.status, 1);
    EXPECT_LT(t.seconds, 3);
}

// The child keeps the ids it was forked with; once the parent is an
// ordinary user it may no longer signal it.
TEST(TestChild, KillIsRefusedAfterTheParentChangedItsUserId) {
    KELRUN_REQUIRE_ROOT();
    const RunResult r = run_kelrun({"--forkfor=2", "--uid=65534", "--killit=9"});
    EXPECT_EQ(without_reason_line(r.err),
              "Unable to kill child process: " + std::string(strerror(EPERM)) + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
