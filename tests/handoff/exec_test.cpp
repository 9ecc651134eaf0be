// "--" and "-+" (and the process state behind all four hand-off commands):
// which program runs, with which arguments, environment and state, and how
// this program ends.
#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <regex>

#include "harness/emulation.h"
#include "harness/harness.h"
#include "harness/scratch_dir.h"
#include "harness/tool_libc.h"

namespace {

const std::vector<std::string> shell_commands{"--", "-+"};

std::string nul_joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += part + '\0';
    return text;
}

TEST(Handoff, ShellGetsItsPathAsArgumentZeroAndOnlyTheArgumentsAfterTheCommand) {
    const Case cases[] = {
        {.args = {"--strict", "--shell=/bin/cat", "CMD", "/proc/self/cmdline"},
         .out = nul_joined({"/bin/cat", "/proc/self/cmdline"})},
        // Nothing after the command is a command of this run, and "--quiet"
        // is carried only into a copy of this program.
        {.args = {"--quiet", "--shell=/bin/echo", "CMD", "--print", "--quiet", "--shell=x", "=="},
         .out = "--print --quiet --shell=x ==\n"},
        // The last "--shell=" wins.
        {.args = {"--shell=/bin/false", "--shell=/bin/echo", "CMD", "a", "b c"}, .out = "a b c\n"},
        // A command in last position starts the program without arguments.
        {.args = {"--shell=/bin/cat", "CMD"},
         .out = "from standard input\n",
         .input = "from standard input\n"},
    };
    for (const std::string& command : shell_commands) {
        for (const Case& c : cases) {
            const std::vector<std::string> args = with_command(c.args, command);
            SCOPED_TRACE(testing::PrintToString(args));
            RunOptions options;
            options.input = c.input;
            const RunResult r = run_kelrun(args, options);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
    }
}

// "--" and "==" replace this process (the program's parent is the test),
// "-+" and "=+" start it as a child of kelrun.  Either way the program
// starts with the state kelrun was given, read back from the kernel: a
// bounding vector without cap_net_raw, and no-new-privs.
TEST(Handoff, ExecReplacesThisProcessLaunchStartsAChildBothKeepTheState) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    KELRUN_REQUIRE_ROOT();
    struct PlaceCase {
        std::vector<std::string> args;
        bool in_place;
    };
    const PlaceCase cases[] = {
        {{"--shell=/bin/cat", "--", "/proc/self/status"}, true},
        {{"--shell=/bin/cat", "-+", "/proc/self/status"}, false},
        {{"==", "--shell=/bin/cat", "--", "/proc/self/status"}, true},
        {{"=+", "--shell=/bin/cat", "--", "/proc/self/status"}, false},
    };
    constexpr int cap_net_raw = 13;
    const std::string mine = self_status();
    const std::string my_pid = std::to_string(getpid());
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RunOptions options;
        options.before_exec = [] {
            if (prctl(PR_CAPBSET_DROP, cap_net_raw, 0, 0, 0) != 0 ||
                prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
                _exit(126);
        };
        const RunResult r = run_kelrun(c.args, options);
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.in_place)
            EXPECT_EQ(status_field(r.out, "PPid"), my_pid);
        else
            EXPECT_NE(status_field(r.out, "PPid"), my_pid);
        EXPECT_EQ(status_field(r.out, "Name"), "cat");
        EXPECT_EQ(status_mask(r.out, "CapBnd"),
                  status_mask(mine, "CapBnd") & ~(uint64_t{1} << cap_net_raw));
        EXPECT_EQ(status_field(r.out, "NoNewPrivs"), "1");
        EXPECT_EQ(status_field(r.out, "Uid"), status_field(mine, "Uid"));
    }
}

TEST(Handoff, ProgramGetsTheEnvironment) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_rewrites_environment);
    const std::vector<std::string> env{"ONE=1", "TWO=two words", "PATH=/usr/bin:/bin"};
    const std::vector<std::vector<std::string>> runs{
        {"--shell=/bin/cat", "--", "/proc/self/environ"},
        {"--shell=/bin/cat", "-+", "/proc/self/environ"},
        {"==", "--shell=/bin/cat", "--", "/proc/self/environ"},
        {"=+", "--shell=/bin/cat", "--", "/proc/self/environ"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunOptions options;
        options.env = env;
        const RunResult r = run_kelrun(args, options);
        EXPECT_EQ(r.out, nul_joined(env));
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// "--user=" adds HOME and USER with setenv, which moves the environment
// when they were missing: the program must get the moved one.
TEST(Handoff, ProgramGetsTheEnvironmentAsChangedByUser) {
    KELRUN_REQUIRE_ROOT();
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) KELRUN_SKIP("no user named nobody");
    const std::string expected = std::string(nobody->pw_dir) + " nobody\n";
    for (const std::string& command : shell_commands) {
        SCOPED_TRACE(command);
        RunOptions options;
        options.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
        const RunResult r = run_kelrun({"--user=nobody", "--shell=/bin/sh", command, "-c",
                                        "printf '%s %s\\n' \"$HOME\" \"$USER\""},
                                       options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Handoff, ExitStatusOfTheProgramBecomesOurs) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    const Case cases[] = {
        {.args = {"--shell=/bin/sh", "--", "-c", "exit 3"}, .status = 3},
        {.args = {"--shell=/bin/sh", "-+", "-c", "exit 3"}, .status = 3},
        {.args = {"--shell=/bin/sh", "-+", "-c", "exit 0"}, .status = 0},
        {.args = {"--shell=/bin/sh", "-+", "-c", "exit 255"}, .status = 255},
        {.args = {"==", "--shell=/bin/sh", "--", "-c", "exit 3"}, .status = 3},
        {.args = {"=+", "--shell=/bin/sh", "--", "-c", "exit 3"}, .status = 3},
        {.args = {"=+", "--bogus"}, .status = 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = run_kelrun(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.signal, 0);
    }
}

// A terminal's interrupt goes to the whole process group.  The launched
// program may handle it and go on; kelrun, waiting, must outlive it and end
// with the program's status.  The group is the run's own.
TEST(Handoff, TheCallersInterruptLeavesTheProgramsStatus) {
    const struct {
        const char* signal;
        std::vector<std::string> launch;
    } cases[] = {
        {"INT", {"-+"}},
        {"QUIT", {"-+"}},
        {"INT", {"=+", "--shell=/bin/sh", "-+"}},
        {"QUIT", {"=+", "--shell=/bin/sh", "-+"}},
    };
    for (const auto& c : cases) {
        // Not applicable under emulation: emulator_alone_starts_target.
        if (target_emulator() && c.launch[0] == "=+") continue;
        const std::string script = std::string("trap 'exit 7' ") + c.signal + "; kill -" +
                                   c.signal + " 0; sleep 10; exit 9";
        const std::vector<std::string> args =
            concat(concat({"--shell=/bin/sh"}, c.launch), {"-c", script});
        SCOPED_TRACE(testing::PrintToString(args));
        RunOptions options;
        options.before_exec = [] {
            if (setpgid(0, 0) != 0) child_setup_failed("setpgid");
        };
        const RunResult r = run_kelrun(args, options);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(r.err, "");
    }
}

// The program starts with SIGINT and SIGQUIT as kelrun's caller handed
// them over: at their defaults, or ignored where the caller ignored them
// (a background job of a script), as system(3) leaves them.
TEST(Handoff, TheProgramGetsTheCallersInterruptDispositions) {
    const unsigned long sigint = 1UL << (SIGINT - 1), sigquit = 1UL << (SIGQUIT - 1);
    const struct {
        const char* what;
        int ignored;  // 0: none
        unsigned long shown;
    } cases[] = {
        {"defaults", 0, 0},
        {"SIGINT ignored", SIGINT, sigint},
        {"SIGQUIT ignored", SIGQUIT, sigquit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.before_exec = [ignored = c.ignored] {
            signal(SIGINT, SIG_DFL);
            signal(SIGQUIT, SIG_DFL);
            if (ignored) signal(ignored, SIG_IGN);
        };
        const RunResult r = run_kelrun({"--shell=/bin/cat", "-+", "/proc/self/status"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\nSigIgn:\t([0-9a-f]+)\n")));
        EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16) & (sigint | sigquit), c.shown);
    }
}

TEST(Handoff, LaunchedChildEndedBySignalIsReported) {
    for (const int signo : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signo);
        const std::string script = "echo $$; kill -" + std::to_string(signo) + " $$";
        const RunResult r = run_kelrun({"--shell=/bin/sh", "-+", "-c", script});
        EXPECT_EQ(r.status, 1);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            r.err, m, std::regex("child PID=([0-9]+) terminated by signo=([0-9]+)\n")))
            << r.err;
        EXPECT_EQ(m[1].str() + "\n", r.out) << "the id must be the launched shell's";
        EXPECT_EQ(m[2].str(), std::to_string(signo));
    }
}

TEST(Handoff, ProgramThatCannotRunFails) {
    const std::string enoent = strerror(ENOENT);
    const std::string eacces = strerror(EACCES);
    const Case cases[] = {
        {.args = {"--shell=", "--"}, .err = "execve '' failed!\n"},
        // The path is used as given: no PATH search, even for a bare name.
        {.args = {"--shell=bash", "--", "-c", "true"}, .err = "execve 'bash' failed!\n"},
        {.args = {"--shell=/nonexistent/sh", "--"}, .err = "execve '/nonexistent/sh' failed!\n"},
        {.args = {"--shell=/tmp", "--"}, .err = "execve '/tmp' failed!\n"},
        {.args = {"--shell=", "-+"}, .err = "child failed to start: " + enoent + "\n"},
        {.args = {"--shell=bash", "-+", "-c", "true"},
         .err = "child failed to start: " + enoent + "\n"},
        {.args = {"--shell=/tmp", "-+"}, .err = "child failed to start: " + eacces + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RunOptions options;
        options.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
        options.before_exec = [] {
            if (chdir("/") != 0) _exit(126);
        };
        const RunResult r = run_kelrun(c.args, options);
        EXPECT_EQ(without_reason_line(r.err), c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
}

// bash takes its first argument for a script and refuses a program there
// ("cannot execute binary file"): the line before the hand-off says how to
// run it, for a program bash would open (the name itself, in the current
// directory when it has no "/", else the first readable file of that name
// on PATH), and only then.  The hand-off itself stays as it was.
TEST(Handoff, AProgramGivenToBashAsAScriptIsNamedWithHowToRunIt) {
    const ScratchDir dir("bash-script");
    // An ELF header and nothing more: bash reads it and refuses it as a
    // binary file, whatever the architecture.
    const std::string elf(
        "\x7f"
        "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\n",
        17);
    const std::string script = "#!/bin/sh\necho script\n";
    const std::string bin = dir.at("bin"), here = dir.at("here");
    dir.add_file("bin/prog", elf, 0755);
    dir.add_file("bin/my prog", elf, 0755);
    dir.add_file("bin/job", script, 0755);
    dir.add_file("bin/both", elf, 0755);
    dir.add_file("here/both", script, 0644);
    dir.add_file("here/local", elf, 0755);
    const std::string tail = " is a program: run it with ";
    struct Row {
        std::vector<std::string> args;
        std::string line;  // the first line of standard error; empty: none
        int status;
        std::string out = "";
    };
    const std::vector<Row> rows = {
        {{"--", "prog"},
         "kelrun: bash would read prog as a script, but " + bin + "/prog" + tail +
             "--shell=" + bin + "/prog -- or with -- -c 'prog'",
         126},
        {{"-+", "prog", "-u", "x"},
         "kelrun: bash would read prog as a script, but " + bin + "/prog" + tail +
             "--shell=" + bin + "/prog -+ ... or with -+ -c 'prog ...'",
         126},
        {{"--", bin + "/prog"},
         "kelrun: bash would read " + bin + "/prog as a script, but " + bin + "/prog" + tail +
             "--shell=" + bin + "/prog -- or with -- -c '" + bin + "/prog'",
         126},
        // Found in the current directory: "-c" would not look there.
        {{"--", "local"},
         "kelrun: bash would read local as a script, but ./local" + tail +
             "--shell=./local -- or with -- -c './local'",
         126},
        {{"--", "my prog"},
         "kelrun: bash would read my prog as a script, but " + bin + "/my prog" + tail +
             "--shell=" + bin + "/my prog -- or with -- -c 'PROGRAM'",
         126},
        {{"--shell=/usr/bin/../bin/bash", "--", "prog"},
         "kelrun: bash would read prog as a script, but " + bin + "/prog" + tail +
             "--shell=" + bin + "/prog -- or with -- -c 'prog'",
         126},
        // The current directory comes first: there "both" is a script.
        {{"--", "both"}, "", 0, "script\n"},
        {{"--", "job"}, "", 0, "script\n"},
        {{"--", "-c", "prog"}, "", 126},
        {{"--", "nonesuch"}, "", 127},
        // Only bash reads its first argument so.
        {{"--shell=/bin/cat", "--", "local"}, "", 0, elf},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        RunOptions options;
        options.env = std::vector<std::string>{"PATH=" + bin + ":/usr/bin:/bin"};
        options.before_exec = [&here] {
            if (chdir(here.c_str()) != 0) _exit(126);
        };
        const RunResult r = run_kelrun(row.args, options);
        const std::string first = r.err.substr(0, r.err.find('\n'));
        if (row.line.empty())
            EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("kelrun: ")));
        else
            EXPECT_EQ(first, row.line) << r.err;
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.out, row.out);
    }
}

// Standard output is a pipe here, so reports sit in the buffer when the
// hand-off comes: they must be written first, and once.
TEST(Handoff, ReportsBeforeTheHandOffAreNeitherLostNorReordered) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    for (const std::string report : {"--print", "--decode=3"}) {
        const RunResult alone = run_kelrun({report});
        ASSERT_EQ(alone.status, 0) << report << ": " << alone.err;
        ASSERT_NE(alone.out, "") << report;
        const std::vector<std::vector<std::string>> runs{
            {report, "--shell=/bin/echo", "--", "after"},
            {report, "--shell=/bin/echo", "-+", "after"},
            {report, "==", "--shell=/bin/echo", "--", "after"},
            {report, "=+", "--shell=/bin/echo", "--", "after"},
        };
        for (const auto& args : runs) {
            SCOPED_TRACE(testing::PrintToString(args));
            const RunResult r = run_kelrun(args);
            EXPECT_EQ(r.out, alone.out + "after\n");
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
}

// A failed wait never fills the status word.
TEST(Handoff, FailedWaitShowsAZeroStatusWord) {
    KELRUN_REQUIRE_SECCOMP();
    RunOptions options;
    // Every wait4 with no options fails as if the child had been reaped
    // behind kelrun's back; a sanitizer's own waits go through.
    options.before_exec = [] { fail_call_when(SYS_wait4, 2, 0, ECHILD); };
    const RunResult r = run_kelrun({"--shell=/bin/true", "-+"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, testing::MatchesRegex("failed to wait for PID=[0-9]+, result=0: " +
                                             tool_strerror(ECHILD) + "\n"));
}

}  // namespace
