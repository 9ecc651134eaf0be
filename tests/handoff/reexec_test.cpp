// "==" and "=+": this program again, found from argument 0, with the
// argument vector rewritten in place and "--quiet" carried over.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "harness/emulation.h"
#include "harness/harness.h"
#include "harness/scratch_dir.h"

namespace {

// Each test below runs once per entry, with one set of expectations for both; only
// ProgramNotFoundFails expects different texts from the two.
const std::vector<std::string> self_commands{"==", "=+"};

// The closure keeps its own copy of the path, so callers may pass a temporary such as
// dir.at("real"). A failed chdir ends the process with 126, a status no test here expects, so a
// run cannot pass from the wrong directory.
std::function<void()> change_dir(const std::string& dir) {
    return [dir] {
        if (chdir(dir.c_str()) != 0) _exit(126);
    };
}

// Compared as a prefix of the output. Since argument 0 is part of the line, the match also proves
// under which path the program was started again.
std::string usage_line(const std::string& argv0) { return "usage: " + argv0 + " [args ...]\n"; }

// Argument 0 names a script that shows what it received, so the rewritten
// vector is visible exactly.
TEST(ReExec, ArgumentVectorIsRewrittenInPlace) {
    ScratchDir dir;
    const std::string self = dir.add_script("self");
    struct RewriteCase {
        std::vector<std::string> args;
        // Argument 0 is left out here; the check passes it separately, as the script's path.
        std::vector<std::string> received;
    };
    // With no "--quiet" before the command, the path takes the command's own slot: "--strict CMD
    // a" leaves path, "a". A "--quiet" after the command is an ordinary argument and is passed on
    // just once.
    const RewriteCase cases[] = {
        {{"--strict", "CMD", "a", "b c"}, {"a", "b c"}},
        {{"CMD"}, {}},
        {{"CMD", "--quiet"}, {"--quiet"}},
        // "--quiet" anywhere before: the slot before the command gets the
        // path, the command's own slot gets "--quiet".
        {{"--quiet", "--strict", "CMD", "a", "b c"}, {"--quiet", "a", "b c"}},
        {{"--quiet", "CMD", "a"}, {"--quiet", "a"}},
        {{"--strict", "--quiet", "--strict", "CMD"}, {"--quiet"}},
        {{"--quiet", "--shell=/bin/echo", "CMD", "--", "x"}, {"--quiet", "--", "x"}},
    };
    for (const std::string& command : self_commands) {
        for (const RewriteCase& c : cases) {
            // CMD marks the place of the command under test, so one table serves both spellings.
            const std::vector<std::string> args = with_command(c.args, command);
            SCOPED_TRACE(testing::PrintToString(args));
            RunOptions options;
            // Argument 0 differs from the program really started: kelrun runs first, and the
            // script runs only if kelrun goes by argument 0.
            options.argv0 = self;
            const RunResult r = run_kelrun(args, options);
            EXPECT_EQ(r.out, shown_arguments(self, c.received));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
    }
}

// The real program: a copy that receives "--quiet" first has no
// first-argument check, so its "--help" is not argument 1 and exits 1.
TEST(ReExec, CopyOfThisProgramReceivesQuietFirst) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    const Case cases[] = {
        {.args = {"--strict", "CMD", "--help"}, .status = 0},
        {.args = {"--quiet", "--strict", "CMD", "--help"}, .status = 1},
        {.args = {"--quiet", "CMD", "--help"}, .status = 1},
    };
    for (const std::string& command : self_commands) {
        for (const Case& c : cases) {
            const std::vector<std::string> args = with_command(c.args, command);
            SCOPED_TRACE(testing::PrintToString(args));
            const RunResult r = run_kelrun(args);
            // Both outcomes print the usage, so this shows that the copy ran, while the status
            // tells whether it took "--help" as argument 1.
            EXPECT_THAT(r.out, testing::StartsWith(usage_line(kelrun_binary())));
            EXPECT_EQ(r.status, c.status);
        }
    }
}

TEST(ReExec, BareNameIsSearchedInPathAndTheFirstExecutableWins) {
    ScratchDir dir;
    const std::string cwd = dir.add_dir("cwd");
    dir.add_script("cwd/kelrun");  // empty PATH elements must not mean "."
    // Mode 0644 has no execute bit, so the search has to pass over this file although its
    // directory comes before "first".
    dir.add_file("plain/kelrun", show_arguments_script, 0644);
    const std::string first = dir.add_script("first/kelrun");
    dir.add_script("second/kelrun");
    // Splits into seven elements: empty, missing, plain, empty, first, second, empty. The search
    // has to pass four of them before the match, and "second" must not replace it.
    const std::string path = ":" + dir.at("missing") + ":" + dir.at("plain") +
                             "::" + dir.at("first") + ":" + dir.at("second") + ":";
    for (const std::string& command : self_commands) {
        SCOPED_TRACE(command);
        RunOptions options;
        options.argv0 = "kelrun";
        options.env = std::vector<std::string>{"PATH=" + path};
        // The working directory holds a script named kelrun as well, so taking the leading empty
        // element for "." would show that script's path instead.
        options.before_exec = change_dir(cwd);
        const RunResult r = run_kelrun({"--quiet", command, "x"}, options);
        EXPECT_EQ(r.out, shown_arguments(first, {"--quiet", "x"}));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// The whole of PATH is the one element: the path built is as long as it
// gets, PATH, "/", the name and its terminator.
TEST(ReExec, BareNameIsFoundInAPathOfOneDirectory) {
    ScratchDir dir;
    const std::string only = dir.add_script("only/kelrun");
    for (const std::string& command : self_commands) {
        SCOPED_TRACE(command);
        RunOptions options;
        options.argv0 = "kelrun";
        // No ":" ends the element, so its length comes from the end of the string. For a PATH of
        // "/a" the result "/a/kelrun" needs 2 + 1 + 6 + 1 = 10 bytes.
        options.env = std::vector<std::string>{"PATH=" + dir.at("only")};
        const RunResult r = run_kelrun({"--quiet", command, "x"}, options);
        EXPECT_EQ(r.out, shown_arguments(only, {"--quiet", "x"}));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(ReExec, BareNameFindsTheRealProgramThroughALinkInPath) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    ScratchDir dir;
    const std::string link = dir.add_link("kelrun", kelrun_binary());
    for (const std::string& command : self_commands) {
        SCOPED_TRACE(command);
        RunOptions options;
        options.argv0 = "kelrun";
        // The directory that does not exist comes first, so a failed lookup must not end the
        // search.
        options.env = std::vector<std::string>{"PATH=/nonexistent:" + dir.path};
        const RunResult r = run_kelrun({command, "--help"}, options);
        // The usage names the link, not the binary it points to: argument 0 is the path as found
        // in PATH, with the link unresolved.
        EXPECT_THAT(r.out, testing::StartsWith(usage_line(link)));
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// A name with a "/" is used as it is, relative to the working directory,
// even when PATH holds a program of that name.
TEST(ReExec, NameWithASlashIsUsedAsGiven) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    ScratchDir dir;
    // The scripts all have the same file name but different paths, so the argument 0 shown in the
    // output tells which lookup took place.
    dir.add_script("kelrun");
    dir.add_script("sub/kelrun");
    dir.add_script("elsewhere/kelrun");
    dir.add_link("real/kelrun", kelrun_binary());
    for (const std::string& command : self_commands) {
        // The second name has its "/" in the middle, so a check for a leading "/" or "./" alone
        // would not be enough.
        for (const std::string argv0 : {"./kelrun", "sub/kelrun"}) {
            SCOPED_TRACE(command + " " + argv0);
            RunOptions options;
            options.argv0 = argv0;
            options.env = std::vector<std::string>{"PATH=" + dir.at("elsewhere")};
            options.before_exec = change_dir(dir.path);
            const RunResult r = run_kelrun({command, "x"}, options);
            // The relative name arrives unchanged as argument 0; it is neither made absolute nor
            // replaced by a path from PATH.
            EXPECT_EQ(r.out, shown_arguments(argv0, {"x"}));
            EXPECT_EQ(r.status, 0) << r.err;
        }
        SCOPED_TRACE(command + " real program");
        RunOptions options;
        options.argv0 = "./kelrun";
        // The same "./kelrun" now leads to the link to the real program, because the working
        // directory is a different one.
        options.before_exec = change_dir(dir.at("real"));
        const RunResult r = run_kelrun({command, "--help"}, options);
        EXPECT_THAT(r.out, testing::StartsWith(usage_line("./kelrun")));
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST(ReExec, ProgramNotFoundFails) {
    ScratchDir dir;
    dir.add_dir("empty");
    dir.add_file("plain/kelrun", show_arguments_script, 0644);
    // Only the access test is made, so a directory of that name is taken.
    dir.add_dir("dir/kelrun");
    dir.add_script("after/kelrun");
    struct PathCase {
        // An absent value leaves PATH out of the environment, while "" sets it to nothing; the two
        // give different messages.
        std::optional<std::string> path;
        std::string err_exec;    // for "=="
        std::string err_launch;  // for "=+"
    };
    const std::string not_found = "unable to find executable 'kelrun' in PATH\n";
    // The search stops at this directory because it passes the access test, and execve then fails
    // with EACCES. The script in "after" must not be tried as a fallback.
    const std::string taken_dir = dir.at("dir") + "/kelrun";
    // The texts differ only in the last case, where a path was found but could not be executed:
    // "==" reports its own execve, "=+" the failed start of its child. When the search itself
    // fails, both say the same.
    const PathCase cases[] = {
        {std::nullopt, "no PATH environment variable found for re-execing\n",
         "no PATH environment variable found for re-execing\n"},
        {"", not_found, not_found},
        {"::", not_found, not_found},
        {dir.at("empty") + ":/nonexistent:" + dir.at("plain"), not_found, not_found},
        {dir.at("dir") + ":" + dir.at("after"), "execve '" + taken_dir + "' failed!\n",
         "child failed to start: " + std::string(strerror(EACCES)) + "\n"},
    };
    for (const std::string& command : self_commands) {
        for (const PathCase& c : cases) {
            SCOPED_TRACE(command + " PATH=" + c.path.value_or("(unset)"));
            RunOptions options;
            options.argv0 = "kelrun";
            // Starts from a list without PATH, so the unset case really has none; the other cases
            // append theirs.
            options.env = std::vector<std::string>{"HOME=/"};
            if (c.path) options.env->push_back("PATH=" + *c.path);
            const RunResult r = run_kelrun({command, "x"}, options);
            EXPECT_EQ(without_reason_line(r.err), command == "==" ? c.err_exec : c.err_launch);
            // Output here would mean that one of the scripts had run after all, such as the one in
            // "after".
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.status, 1);
        }
    }
}

}  // namespace
