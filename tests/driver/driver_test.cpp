// The driver as a user meets it: argument walking, usage, licence, flags.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <set>

#include "command_table.h"
#include "harness/harness.h"

namespace {

// Runs the built program through run_kelrun and compares its exit status, standard output and
// standard error with what a caller should see. The text built here is a fixed copy of the usage
// wording, kept apart from command_table so that a changed or lost line shows up as a difference;
// row_usage_lines supplies what the table may add to it. Other tests need only some full usage
// text and take it from usage_text, which runs the program again. The reference returned here is
// to one static string that the next call rewrites, so a caller must split or copy it first.
const std::string& usage_for(const std::string& argv0) {
    static std::string text;
    text = "usage: " + argv0 + " [args ...]\n" +
           "  --addamb=xxx   add xxx,... capabilities to ambient set\n"
           "  --cap-uid=<n>  use velquor cap_setuid() to change uid\n"
           "  --caps=xxx     set caps as per cap_from_text()\n"
           "  --chroot=path  chroot(2) to this path\n"
           "  --current      show current caps and IAB vectors\n"
           "  --decode=xxx   decode a hex string to a list of caps\n"
           "  --delamb=xxx   remove xxx,... capabilities from ambient\n"
           "  --drop=xxx     drop xxx,... caps from bounding set\n"
           "  --dropped=xxx  exit 1 if capability xxx not dropped\n"
           "  --explain=xxx  explain what capability xxx permits\n"
           "  --forkfor=<n>  fork and make child sleep for <n> sec\n"
           "  --gid=<n>      set gid to <n> (hint: id <username>)\n"
           "  --groups=g,... set the supplemental groups\n"
           "  --has-a=xxx    exit 1 if capability xxx not ambient\n"
           "  --has-b=xxx    exit 1 if capability xxx not in bounding set\n"
           "  --has-ambient  exit 1 unless ambient vector supported\n"
           "  --has-i=xxx    exit 1 if capability xxx not inheritable\n"
           "  --has-p=xxx    exit 1 if capability xxx not permitted\n"
           "  --has-no-new-privs  exit 1 if privs not limited\n"
           "  --help, -h     this message (or try 'man kelrun')\n"
           "  --iab=...      use cap_iab_from_text() to set iab\n"
           "  --inh=xxx      set xxx,.. inheritable set\n"
           "  --inmode=<xxx> exit 1 if current mode is not <xxx>\n"
           "  --is-uid=<n>   exit 1 if uid != <n>\n"
           "  --is-gid=<n>   exit 1 if gid != <n>\n"
           "  --keep=<n>     set keep-capability bit to <n>\n"
           "  --killit=<n>   send signal(n) to child\n"
           "  --license      display license info\n"
           "  --mode         display current velquor mode\n"
           "  --mode=<xxx>   set velquor mode to <xxx>\n"
           "  --modes        list velquor named modes\n"
           "  --no-new-privs set sticky process privilege limiter\n"
           "  --noamb        reset (drop) all ambient capabilities\n"
           "  --noenv        no fixup of env vars (for --user)\n"
           "  --print        display capability relevant state\n"
           "  --quiet        if first argument skip max cap check\n"
           "  --secbits=<n>  write a new value for securebits\n"
           "  --shell=/xx/yy use /xx/yy instead of /bin/bash for --\n"
           "  --strict       toggle --caps, --drop and --inh fixups\n"
           "  --suggest=text search cap descriptions for text\n"
           "  --supports=xxx exit 1 if capability xxx unsupported\n"
           "  --uid=<n>      set uid to <n> (hint: id <username>)\n"
           "  --user=<name>  set uid,gid and groups to that of user\n"
           "  --version      display version info\n"
           "  ==             re-exec(kelrun) with args as for --\n"
           "  =+             cap_launch kelrun with args as for -+\n"
           "  --             remaining arguments are for /bin/bash\n"
           "  -+             cap_launch /bin/bash with remaining args\n"
           "                 (without -- [" +
           argv0 + "] will simply exit(0))\n";
    return text;
}

TEST(Driver, NoArgumentsAndQuietAloneDoNothing) {
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--quiet"}}) {
        const RunResult r = run_kelrun(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

// The usage lines a row of the table carries, as printed for argv0.
std::set<std::string> row_usage_lines(const std::string& argv0) {
    // A set is enough because only membership is asked of these lines; their order is not checked
    // here.
    std::set<std::string> lines;
    for (size_t i = 0; i < command_count; ++i) {
        // A row without usage lines has a null pointer here, from which std::string must not be
        // built.
        if (!command_table[i].usage) continue;
        for (std::string line : lines_of(std::string(command_table[i].usage) + "\n")) {
            // Each pass searches from the start again, so the loop ends only if argv0 does not
            // itself contain "%s".
            for (size_t at; (at = line.find("%s")) != std::string::npos;)
                line.replace(at, 2, argv0);
            lines.insert(line);
        }
    }
    return lines;
}

// What "--help" prints, checked line by line below.
std::string usage_text() { return run_kelrun({"--help"}).out; }

// Every line of the usage text above stands as it is, in its order; a line
// between them is there only because a row of the table carries it.
TEST(Driver, UsageTextKeepsEveryLineInOrderAndNamesArgumentZeroTwice) {
    RunOptions options;
    // A name of the test's own shows that the text takes argument 0 as given and not a built-in
    // program name.
    options.argv0 = "my-kelrun";
    const RunResult r = run_kelrun({"--help"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> fixed = lines_of(usage_for("my-kelrun"));
    const std::set<std::string> from_rows = row_usage_lines("my-kelrun");
    // Index of the fixed line expected next; it moves only on a match, so the fixed lines must
    // appear as a subsequence of the output. With fixed lines A, B, C, the output A, X, B, C
    // passes if a row carries X, while A, C, B stops at 2 and fails the count after the loop.
    size_t next = 0;
    for (const std::string& line : lines_of(r.out)) {
        if (next < fixed.size() && line == fixed[next]) {
            ++next;
            continue;
        }
        EXPECT_TRUE(from_rows.count(line)) << "a line no row carries: " << line;
    }
    // The message is evaluated only on failure, and next never passes fixed.size(), so fixed[next]
    // is a real element whenever it is read.
    EXPECT_EQ(next, fixed.size()) << "missing or out of order: " << fixed[next];
    // Splitting into lines hides how the text ends, so the raw tail is compared: the last fixed
    // line's length plus one character, which must be that line and its newline.
    EXPECT_EQ(r.out.substr(r.out.size() - fixed.back().size() - 1), fixed.back() + "\n");
}

// Exit 0 only when argument 1 asks for help; usage anywhere else is a failure.
TEST(Driver, UsageExitStatusFollowsArgumentOne) {
    // Every case needs at least one argument, since the trace below reads args[0].
    const Case cases[] = {
        {.args = {"--help"}, .status = 0},
        {.args = {"-h"}, .status = 0},
        {.args = {"--help", "--print"}, .status = 0},  // the report never runs
        {.args = {"--bogus"}, .status = 1, .err = "kelrun: unknown command [--bogus]\n"},
        {.args = {"--quiet", "--help"}, .status = 1},
        {.args = {"--strict", "-h"}, .status = 1},
        // Not "--modes": goes to the "--mode" row, not plain usage.
        {.args = {"--modesx"}, .status = 1},
        // Keywords are case-sensitive.
        {.args = {"--PRINT"}, .status = 1, .err = "kelrun: unknown command [--PRINT]\n"},
        // Exact rows take nothing after the keyword.
        {.args = {"--print="},
         .status = 1,
         .err = "kelrun: unknown command [--print=]\nkelrun: did you mean --print?\n"},
        {.args = {"-"}, .status = 1, .err = "kelrun: unknown command [-]\n"},
        {.args = {""}, .status = 1, .err = "kelrun: unknown command []\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_kelrun(c.args);
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        EXPECT_EQ(r.status, c.status);
        // A search and not an equality, because the "--modesx" case may print more than the usage
        // text on standard output.
        EXPECT_NE(r.out.find(usage_text()), std::string::npos) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Driver, UnrecognizedLineBelongsOnlyToTheModeRow) {
    const RunResult r = run_kelrun({"--bogus"});
    // Equality here, where the test above only searches: an unknown command adds nothing of its
    // own to standard output.
    EXPECT_EQ(r.out, usage_text());
}

TEST(Driver, LicenceEndsTheRunWithStatusZero) {
    RunOptions options;
    options.argv0 = "kr";
    // The two arguments after "--license" would show if they ran: "--print" as further output
    // lines, "--bogus" as status 1 and a message.
    const RunResult r = run_kelrun({"--license", "--print", "--bogus"}, options);
    EXPECT_EQ(r.status, 0);
    const auto lines = lines_of(r.out);
    // Stops the test on a wrong count, because both elements are indexed next.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "kr see License file for details.");
    EXPECT_FALSE(lines[1].empty());
    EXPECT_EQ(r.err, "");
}

// Argument 0 is the caller's to choose: the usage text shows it in its
// first and last lines, and the licence in its first, escaped as every
// echoed text is, and whole however long; letters stay as they are.
TEST(Driver, ArgumentZeroIsEscapedInTheUsageAndLicenceTexts) {
    // The byte to escape comes last, so a name cut short anywhere would lose its "\x1b" ending.
    const std::string long_name = std::string(3000, 'k') + "\x1b";
    // The second name holds a literal backslash followed by x1b. The backslash itself becomes
    // \x5c, so that text cannot be confused with an escaped control byte. In the third, one
    // three-byte sequence becomes three escapes, while the multibyte letters of the fourth pass
    // through unchanged.
    const struct {
        std::string argv0, shown;
    } cases[] = {
        {"kel\x1b]0;owned\x07", "kel\\x1b]0;owned\\x07"},
        {"a\\x1b\nb\xff", "a\\x5cx1b\\x0ab\\xff"},
        {"k\xe2\x80\xaelrun", "k\\xe2\\x80\\xaelrun"},
        {"k\xc3\xa9lrun-\xe6\xbc\xa2\xe5\xad\x97", "k\xc3\xa9lrun-\xe6\xbc\xa2\xe5\xad\x97"},
        {long_name, std::string(3000, 'k') + "\\x1b"},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters for the 3000-letter name, and printed in quoted form so that
        // control bytes do not reach the test log raw.
        SCOPED_TRACE(testing::PrintToString(c.argv0.substr(0, 40)));
        RunOptions options;
        options.argv0 = c.argv0;
        const RunResult help = run_kelrun({"--help"}, options);
        EXPECT_EQ(help.status, 0);
        const std::vector<std::string> lines = lines_of(help.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "usage: " + c.shown + " [args ...]");
        EXPECT_EQ(lines.back(),
                  "                 (without -- [" + c.shown + "] will simply exit(0))");
        // Covers the lines between the first and the last too: none of these raw bytes may occur
        // anywhere in the text.
        EXPECT_EQ(help.out.find_first_of("\x1b\x07\xff"), std::string::npos);
        const RunResult licence = run_kelrun({"--license"}, options);
        EXPECT_EQ(licence.status, 0);
        EXPECT_EQ(lines_of(licence.out).at(0), c.shown + " see License file for details.");
    }
}

TEST(Driver, FlagCommandsPrintNothingAndContinue) {
    // The second "--quiet" stands last, so the flag is also accepted silently where it is not the
    // first argument.
    const RunResult r =
        run_kelrun({"--quiet", "--noenv", "--strict", "--strict", "--shell=/bin/sh", "--quiet"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Driver, ArgumentsAfterAFailureAreNotRun) {
    const RunResult r = run_kelrun({"--bogus", "--license"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("see License file"), std::string::npos);
}

// Output that cannot be written is a failure, never a silent success; and
// nothing is handed on after it.
TEST(Driver, OutputThatCannotBeWrittenEndsTheRunWithStatusOne) {
    RunOptions full;
    // Every write to /dev/full fails with ENOSPC, which makes standard output unwritable from the
    // start. Status 126 differs from the 0 and 1 the cases expect, so a failed setup cannot pass
    // for a result.
    full.before_exec = [] {
        const int fd = open("/dev/full", O_WRONLY);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    };
    // The reason comes from strerror, so the test does not depend on the C library's wording.
    const std::string refused =
        std::string("write error on standard output: ") + strerror(ENOSPC) + "\n";
    // The shell commands echo to standard error because standard output is full: had a shell been
    // started, "handed on" would appear in r.err and break the exact comparison. The last case
    // shows that an unwritable output is no failure while nothing is written to it.
    const Case cases[] = {
        {.args = {"--decode=3"}, .status = 1, .err = refused},
        {.args = {"--help"}, .status = 1, .err = refused},
        {.args = {"--license"}, .status = 1, .err = refused},
        {.args = {"--decode=3", "--shell=/bin/sh", "--", "-c", "echo handed on >&2"},
         .status = 1,
         .err = refused},
        {.args = {"--decode=3", "--shell=/bin/sh", "-+", "-c", "echo handed on >&2"},
         .status = 1,
         .err = refused},
        {.args = {"--decode=3", "--forkfor=1"}, .status = 1, .err = refused},
        // A failure whose only message belongs on standard output.
        {.args = {"--inmode=NOSUCH"}, .status = 1, .err = refused},
        {.args = {"--quiet", "--noenv"}, .status = 0},  // nothing to write
    };
    for (const auto& c : cases) {
        const RunResult r = run_kelrun(c.args, full);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args.back();
    }
}

}  // namespace
