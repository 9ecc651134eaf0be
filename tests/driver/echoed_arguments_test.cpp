// Messages that repeat an argument write it as the escaper does: a control
// character, a format character or a malformed byte never reaches the
// terminal raw and never splits the line, a backslash is escaped so that
// no text can pose as an escape, printable UTF-8 is shown as it is, and an
// argument of any length is repeated whole.
#include <string>
#include <vector>

#include "harness/harness.h"

namespace {

// An ESC sequence that clears the screen, a carriage return, a C1 CSI, a
// line feed, a byte that is not UTF-8, the four characters "\x1b" (which
// must not read as the ESC before them), a right-to-left override and a
// zero-width space; and what the messages show.
const std::string hostile = "a\x1b[2J\rb\xc2\x9b\n\xff\\x1b\xe2\x80\xae\xe2\x80\x8b";
const std::string shown =
    "a\\x1b[2J\\x0db\\xc2\\x9b\\x0a\\xff\\x5cx1b\\xe2\\x80\\xae\\xe2\\x80\\x8b";
// Letters stay, of right-to-left scripts too (Hebrew, Arabic).
const std::string accented = "Jos\xc3\xa9-\xe4\xb8\xad-\xd7\xa9\xd7\x9c-\xd8\xb3\xd9\x84";

std::string current_mode() {
    const RunResult r = run_kelrun({"--mode"});
    return r.out.substr(6, r.out.size() - 7);  // "Mode: %s\n"
}

TEST(EchoedArguments, AreEscapedInEveryMessage) {
    KELRUN_REQUIRE_ROOT();
    const std::string mode = current_mode();
    const std::vector<Case> cases = {
        {.args = {"--user=" + hostile}, .err = "User [" + shown + "] not known\n"},
        {.args = {"--user=" + accented}, .err = "User [" + accented + "] not known\n"},
        {.args = {"--groups=root," + hostile},
         .err = "Failed to identify gid for group [" + shown + "]\n"},
        {.args = {"--has-p=" + hostile}, .err = "cap[" + shown + "] not recognized by library\n"},
        {.args = {"--dropped=" + hostile}, .err = "cap[" + shown + "] not recognized by library\n"},
        {.args = {"--caps=" + hostile}, .err = "unable to interpret [--caps=" + shown + "]\n"},
        {.args = {"--iab=" + hostile}, .err = "iab: '" + shown + "' malformed\n"},
        {.args = {"--drop=cap_kill," + hostile},
         .err = "capability [" + shown + "] is unknown to velquor\n"},
        {.args = {"--addamb=" + hostile},
         .err = "capability [" + shown + "] is unknown to velquor\n"},
        {.args = {"--explain=" + hostile}, .err = "unrecognised value '" + shown + "'\n"},
        {.args = {"--mode=" + hostile}, .out = "unsupported mode: " + shown + "\n"},
        {.args = {"--inmode=" + hostile},
         .err = "kelrun: the library has no mode [" + shown +
                "]; its modes are MIXED, NOPRIV, PURE and LEGACY\n",
         .out = "mismatched mode got=" + mode + " want=" + shown + "\n"},
        {.args = {"--uid=" + hostile},
         .err = "invalid --uid value: want non-negative integer, got \"" + shown + "\"\n"},
        {.args = {"--chroot=/nonexistent/" + hostile},
         .err = "Unable to chroot/chdir to [/nonexistent/" + shown + "]\n"},
        {.args = {"--chroot=/nonexistent/" + hostile + "\n"},
         .err = "Unable to chroot/chdir to [/nonexistent/" + shown + "\\x0a]\n"},
        {.args = {"--shell=/nonexistent/" + hostile, "--"},
         .err = "execve '/nonexistent/" + shown + "' failed!\n"},
    };
    expect_refusals(cases, {});
}

TEST(EchoedArguments, TheModeRowNamesAnUnknownCommandEscaped) {
    const RunResult r = run_kelrun({"--print", "--mode" + hostile});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\nunrecognized command [--mode" + shown + "]\nusage: "),
              std::string::npos);
}

TEST(EchoedArguments, ALongArgumentIsRepeatedWhole) {
    const struct {
        const char* what;
        std::string value, shown;
    } cases[] = {
        {"plain", std::string(100000, 'x'), std::string(100000, 'x')},
        {"escaped", std::string(30000, '\x1b') + "y",
         [] {
             std::string all;
             for (int i = 0; i < 30000; ++i) all += "\\x1b";
             return all + "y";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run_kelrun({"--caps=" + c.value});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(without_reason_line(r.err), "unable to interpret [--caps=" + c.shown + "]\n");
    }
}

}  // namespace
