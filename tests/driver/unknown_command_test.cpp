// Mistakes answered: an argument that is no command is named on standard
// error in one line before the usage text, which stays as it is; and
// "--version" prints the name and the version.
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/scratch_dir.h"

namespace {

const std::string unknown = "kelrun: unknown command [";

struct Case {
    std::vector<std::string> args;
    int status = 1;
    std::string err = "";
    std::string argv0 = "";
};

// The usage text as "--help" prints it for the same argument 0.
std::string usage_for(const std::string& argv0) {
    RunOptions options;
    options.argv0 = argv0;
    return run_kelrun({"--help"}, options).out;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(UnknownCommand, IsNamedInOneLineBeforeTheUsageText) {
    const std::string guess = "kelrun: did you mean ";
    const std::string join =
        "kelrun: write --caps=VALUE as one argument, quoted if VALUE holds blanks\n";
    const Case cases[] = {
        {.args = {"--drpo=cap_chown"},
         .err = unknown + "--drpo=cap_chown]\n" + guess + "--drop=?\n"},
        {.args = {"--drop", "cap_chown"},
         .err = unknown + "--drop]\n" +
                "kelrun: write --drop=VALUE as one argument, quoted if VALUE holds blanks\n"},
        {.args = {"--caps", "cap_net_raw+ep"}, .err = unknown + "--caps]\n" + join},
        // An unquoted set text: the shell made two arguments of it.
        {.args = {"--caps=", "cap_net_raw+ep"}, .err = unknown + "cap_net_raw+ep]\n" + join},
        {.args = {"--print", "--bogus", "--license"}, .err = unknown + "--bogus]\n"},
        {.args = {"--version=1"}, .err = unknown + "--version=1]\n" + guess + "--version?\n"},
        {.args = {"--has-c=cap_kill"},
         .err = unknown + "--has-c=cap_kill]\n" + guess +
                "--has-p=, --has-i=, --has-a= or --has-b=?\n"},
        {.args = {""}, .err = unknown + "]\n"},
        // A program where a command belongs.
        {.args = {"/bin/true"},
         .err = unknown + "/bin/true]\n" +
                "kelrun: end the commands with -- and give the program to the shell: -- -c "
                "'/bin/true'\n"},
        // The program's own name begins the line, whatever argument 0 is.
        {.args = {"--bogus"}, .err = unknown + "--bogus]\n", .argv0 = "evil\nkelrun: fine [x]"},
        // No argument splits the line or reaches the terminal raw.
        {.args = {"--a\nb\x1b[31m\x7f"}, .err = unknown + "--a\\x0ab\\x1b[31m\\x7f]\n"},
        // "--help" and "-h" ask for the usage text: no mistake, anywhere.
        {.args = {"--help"}, .status = 0},
        {.args = {"-h", "--bogus"}, .status = 0},
        {.args = {"--quiet", "--help"}},
        {.args = {"--print", "-h"}},
        // A row that matched: "--mode" says so itself, on standard output.
        {.args = {"--modesx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RunOptions options;
        options.argv0 = c.argv0;
        const RunResult r = run_kelrun(c.args, options);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(ends_with(r.out, usage_for(c.argv0))) << r.out;
    }
    // Argument 1 unknown: the usage text alone on standard output.
    const RunResult first = run_kelrun({"--drpo=cap_chown"});
    EXPECT_EQ(first.out, usage_for(""));
}

// A bare word names a program when it is a path or an executable file in a
// directory of PATH; then the line after the unknown command says how to
// start it.
TEST(UnknownCommand, AProgramOnPathIsGivenToTheShell) {
    ScratchDir dir("mistakes");
    dir.add_script("bin/serve");
    dir.add_file("bin/notes", "text\n", 0644);
    dir.add_dir("bin/tools");
    const std::string shell_hint =
        "kelrun: end the commands with -- and give the program to the shell: -- -c ";
    const struct {
        std::string word;
        std::string hint;
    } cases[] = {
        {"serve", shell_hint + "'serve'\n"},       {"notes", ""}, {"tools", ""}, {"absent", ""},
        {"./serve x", shell_hint + "'PROGRAM'\n"},
    };
    RunOptions options;
    options.env = std::vector<std::string>{"PATH=/nonexistent::" + dir.at("bin")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const RunResult r = run_kelrun({c.word}, options);
        EXPECT_EQ(r.err, unknown + c.word + "]\n" + c.hint);
        EXPECT_EQ(r.status, 1);
    }
}

// The largest word one argument can be and a PATH of 130,000 empty entries
// (each the working directory): the search still reaches the directory at
// the end, and the long word, which no directory can hold, gets the line
// alone.  The hint is asserted, not the time; bench/hints.sh measures how
// the cost grows with the input.
TEST(UnknownCommand, ALongWordAndALongPathGetTheirHint) {
    ScratchDir dir("mistakes");
    dir.add_script("bin/serve");
    RunOptions options;
    options.env = std::vector<std::string>{"PATH=" + std::string(130000, ':') + dir.at("bin")};
    options.timeout_seconds = 120;
    const std::string longest(131071, 'a');
    const struct {
        std::string word, err;
    } cases[] = {
        {"serve", unknown +
                      "serve]\nkelrun: end the commands with -- and give the program to the shell: "
                      "-- -c 'serve'\n"},
        {longest, unknown + std::string(1020, 'a') + "...]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word.substr(0, 20));
        const RunResult r = run_kelrun({c.word}, options);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(UnknownCommand, AnArgumentTooLongForTheLineIsCutShort) {
    const std::string long_argument = "--" + std::string(5000, 'x');
    const RunResult r = run_kelrun({long_argument});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(unknown + long_argument.substr(0, 1000), 0), 0u) << r.err.substr(0, 80);
    EXPECT_TRUE(ends_with(r.err, "...]\n")) << r.err;
    EXPECT_LT(r.err.size(), 1100u);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
}

// The line holds at most 1023 bytes of the escaped argument; one that is
// longer is cut to 1020 and "...", never inside an escape or a character.
TEST(UnknownCommand, TheCutFallsBetweenWholePieces) {
    const auto xs = [](size_t n) { return std::string(n, 'x'); };
    const std::string e_acute = "\xc3\xa9";
    const struct {
        const char* what;
        std::string argument, shown;
    } cases[] = {
        {"1023 bytes, whole", "--" + xs(1021), "--" + xs(1021)},
        {"1024 bytes, cut", "--" + xs(1022), "--" + xs(1018) + "..."},
        {"1025 bytes, cut", "--" + xs(1023), "--" + xs(1018) + "..."},
        {"1023 bytes ending in an escape", "--" + xs(1017) + "\x1b", "--" + xs(1017) + "\\x1b"},
        {"1024 bytes ending in an escape", "--" + xs(1018) + "\x1b", "--" + xs(1018) + "..."},
        {"an escape across the cut", "--" + xs(1016) + "\x1b" + xs(10), "--" + xs(1016) + "..."},
        {"an escape ending at the cut", "--" + xs(1014) + "\x1b" + xs(10),
         "--" + xs(1014) + "\\x1b..."},
        {"a C1 control across the cut", "--" + xs(1013) + "\xc2\x85" + xs(10),
         "--" + xs(1013) + "\\xc2..."},
        {"a character across the cut", "--" + xs(1017) + e_acute + xs(10), "--" + xs(1017) + "..."},
        {"a character ending at the cut", "--" + xs(1016) + e_acute + xs(10),
         "--" + xs(1016) + e_acute + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run_kelrun({"--print", c.argument});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, unknown + c.shown + "]\n");
    }
}

TEST(Version, PrintsTheNameAndTheProjectsVersionAndEndsTheRun) {
    const std::string version = "kelrun " KELRUN_VERSION "\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--version"}, version},
        {{"--version", "--bogus", "--print"}, version},
        {{"--quiet", "--version"}, version},
        {{"--decode=3", "--version"}, "0x0000000000000003=cap_chown,cap_dac_override\n" + version},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = run_kelrun(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
    }
}

}  // namespace
