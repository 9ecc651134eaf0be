// Misspelt names and values answered where they are written: the fixed
// message first, byte for byte, then one line that names the offending
// token and the nearest valid one.  The texts the reasons explain ("--caps=",
// "--inh=", "--iab=", "--mode=") say it in the reason line; the others
// in a line of their own after the message.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "caplib.h"
#include "harness/harness.h"

namespace {

// Runs kelrun with misspelt capability names, flags, modes and masks and compares what it prints
// byte for byte, then calls the two library functions behind those sentences directly. The
// constants and small builders here assemble the expected text, so a change of wording in the
// program is matched in one place. Cases whose standard error holds a reason line go through
// expect_answered, which runs the command twice, plain and under "--trace"; the others take the
// harness's ordinary check. The last two tests start no process: they check tell_text_fault and
// cap_name_hint on their return values.
const std::string guess = "kelrun: did you mean ";
// Begins with its semicolon because it is joined straight onto a clause such as "[x] in
// [cap_chown+x] is not a flag"; the newline comes from refused().
const std::string flags = "; the flags are e, i and p";
// Follows "the library has no mode [pure]". Mode names are matched by case, so "pure" is refused
// although PURE exists, and the answer is the full list, not a guess.
const std::string modes = "; its modes are MIXED, NOPRIV, PURE and LEGACY";

// The reason line after the refusal of COMMAND, with REASON.
std::string refused(const std::string& command, const std::string& reason,
                    const std::string& error = " (Invalid argument)") {
    // Both command and reason must arrive as the terminal shows them, already escaped, since
    // nothing is escaped here. The error text brings its own leading space, so passing "" gives
    // "kelrun: [--mode=pure] refused: ..." without a double space.
    return "kelrun: [" + command + "] refused" + error + ": " + reason + "\n";
}

// A case whose last line is a reason line is checked whole, and again
// under the trace, whose line takes the reason line's place.
void expect_answered(const Case& c) {
    // The bracket is part of the search: a reason line starts "kelrun: [--caps=", while a hint
    // line starts "kelrun: did you mean" and must not be taken for one.
    const size_t at = c.err.find("kelrun: [");
    // Without a reason line there is nothing for the trace to replace, so the case is run through
    // the harness's check and not repeated under "--trace" here.
    if (at == std::string::npos) return expect_case(c, {});
    // Standard error is compared in full, reason line included; that line is the very thing under
    // test.
    const RunResult plain = run_kelrun(c.args);
    EXPECT_EQ(plain.err, c.err);
    EXPECT_EQ(plain.out, c.out);
    EXPECT_EQ(plain.status, c.status);
    // The flag goes in front of the case's own arguments, so that tracing is already on when the
    // refused one is reached.
    std::vector<std::string> traced = {"--trace"};
    traced.insert(traced.end(), c.args.begin(), c.args.end());
    std::string expected = c.err;
    // Eight is the length of "kelrun: ", so only the prefix is swapped and the bracket stays:
    // "kelrun: [--caps=+ep] refused" becomes "kelrun: trace: [--caps=+ep] refused". A different
    // prefix needs a different count.
    expected.replace(at, 8, "kelrun: trace: ");
    const RunResult under_trace = run_kelrun(traced);
    // Equality over the whole stream also proves that the reason is told once: a trace line
    // printed in addition to the reason line would fail here.
    EXPECT_EQ(under_trace.err, expected);
    EXPECT_EQ(under_trace.status, c.status);
}
// What follows the prefix has the same form as the sentences expected from tell_text_fault further
// down; a change to those sentences has to be made in both tables.
std::string caps_text(const std::string& told) {
    return "velquor cannot read the capability text: " + told;
}
std::string iab_text(const std::string& told) {
    return "velquor cannot read the IAB text: " + told;
}
std::string not_recognized(const std::string& name) {
    // Ends its own line, so a case with a near name appends guess and the names after it, and a
    // case with none, such as "nosuch", uses it alone.
    return "cap[" + name + "] not recognized by library\n";
}
std::string decode_refused(const std::string& value) {
    // The value is given in its escaped form: the argument "3", ESC, "[2J" is passed here as
    // "3\\x1b[2J". No hint follows a bad mask.
    return "invalid --decode value: want hexadecimal mask, got \"" + value + "\"\n";
}

// Each expected error is the fixed message followed by refused(...) or by a guess line, or by
// nothing where no valid name is near. Several names equally near are all offered: "setid" is one
// inserted letter away from fsetid, setgid and setuid.
TEST(Misspellings, AreAnsweredAfterTheFixedMessage) {
    const std::string long_name(200, 'k');
    // A token in the reason is cut to 64 bytes plus "...", while the fixed message and the
    // bracketed command repeat all 200. The name and the clause "kkk...+p" are cut to the same
    // text, which is why both brackets in that case hold cut_name.
    const std::string cut_name = std::string(64, 'k') + "...";
    const std::vector<Case> cases = {
        // Capability texts, as the library reads them.
        {.args = {"--caps=net_raw+ep"},
         .status = 1,
         .err = std::string("unable to interpret [--caps=net_raw+ep]\n") +
                refused("--caps=net_raw+ep",
                        caps_text("[net_raw] in [net_raw+ep] is not a capability name; did you "
                                  "mean cap_net_raw?"))},
        {.args = {"--caps=cap_chown+x"},
         .status = 1,
         .err = std::string("unable to interpret [--caps=cap_chown+x]\n") +
                refused("--caps=cap_chown+x",
                        caps_text("[x] in [cap_chown+x] is not a flag" + flags))},
        {.args = {"--caps=cap_kill=p cap_chown+EP"},
         .status = 1,
         .err = std::string("unable to interpret [--caps=cap_kill=p cap_chown+EP]\n") +
                refused("--caps=cap_kill=p cap_chown+EP",
                        caps_text("[E] in [cap_chown+EP] is not a flag" + flags))},
        {.args = {"--caps=cap_chown+"},
         .status = 1,
         .err = std::string("unable to interpret [--caps=cap_chown+]\n") +
                refused("--caps=cap_chown+",
                        caps_text("[+] in [cap_chown+] needs a flag after it" + flags))},
        {.args = {"--caps=cap_chown"},
         .status = 1,
         .err = std::string("unable to interpret [--caps=cap_chown]\n") +
                refused("--caps=cap_chown",
                        caps_text("[cap_chown] has no operator after it; the operators are =, + "
                                  "and -"))},
        {.args = {"--caps=+ep"},
         .status = 1,
         .err = std::string("unable to interpret [--caps=+ep]\n") +
                refused("--caps=+ep", caps_text("[+] in [+ep] needs capability names before it; "
                                                "only = may stand alone"))},
        {.args = {"--caps=cap_kill,64+p"},
         .status = 1,
         .err = std::string("unable to interpret [--caps=cap_kill,64+p]\n") +
                refused("--caps=cap_kill,64+p",
                        caps_text("[64] in [cap_kill,64+p] is past the last capability number, "
                                  "63"))},
        {.args = {"--caps=cap_chown,,cap_kill+p"},
         .status = 1,
         .err = std::string("unable to interpret [--caps=cap_chown,,cap_kill+p]\n") +
                refused("--caps=cap_chown,,cap_kill+p",
                        caps_text("[cap_chown,,cap_kill+p] holds an empty capability name"))},
        // Hostile and long tokens: escaped as every echoed text, cut short.
        {.args = {"--caps=cap_chown+\x1b[2J"},
         .status = 1,
         .err = std::string("unable to interpret [--caps=cap_chown+\\x1b[2J]\n") +
                refused("--caps=cap_chown+\\x1b[2J",
                        caps_text("[\\x1b] in [cap_chown+\\x1b[2J] is not a flag" + flags))},
        {.args = {"--caps=" + long_name + "+p"},
         .status = 1,
         .err =
             std::string("unable to interpret [--caps=" + long_name + "+p]\n") +
             refused("--caps=" + long_name + "+p", caps_text("[" + cut_name + "] in [" + cut_name +
                                                             "] is not a capability name"))},
        // The inheritable list.
        {.args = {"--inh=cap_kill,net_raw"},
         .status = 1,
         .err = std::string("Fatal error internalizing capabilities: Invalid argument\n") +
                refused("--inh=cap_kill,net_raw",
                        "velquor knows no capability [net_raw]; did you mean cap_net_raw?")},
        {.args = {"--inh=cap_setid"},
         .status = 1,
         .err = std::string("Fatal error internalizing capabilities: Invalid argument\n") +
                refused("--inh=cap_setid",
                        "velquor knows no capability [cap_setid]; did you "
                        "mean cap_fsetid, cap_setgid or cap_setuid?")},
        // IAB texts.
        {.args = {"--iab=net_raw"},
         .status = 1,
         .err =
             std::string("iab: 'net_raw' malformed\n") +
             refused("--iab=net_raw", iab_text("[net_raw] is not a capability name; did you mean "
                                               "cap_net_raw?"))},
        {.args = {"--iab=cap_kill,%^cap_chown"},
         .status = 1,
         .err = std::string("iab: 'cap_kill,%^cap_chown' malformed\n") +
                refused("--iab=cap_kill,%^cap_chown",
                        iab_text("[^] in [%^cap_chown] is out of place; an entry is ! then % or "
                                 "^, each at most once, then a name"))},
        {.args = {"--iab=cap_kill,!"},
         .status = 1,
         .err = std::string("iab: 'cap_kill,!' malformed\n") +
                refused("--iab=cap_kill,!", iab_text("[!] needs a capability name after it"))},
        {.args = {"--iab=cap_kill,,cap_chown"},
         .status = 1,
         .err = std::string("iab: 'cap_kill,,cap_chown' malformed\n") +
                refused("--iab=cap_kill,,cap_chown",
                        iab_text("[cap_kill,,cap_chown] holds an empty entry"))},
        // Every assertion that names a capability.
        {.args = {"--has-p=net_raw"},
         .status = 1,
         .err = not_recognized("net_raw") + guess + "cap_net_raw?\n"},
        {.args = {"--has-i=NET_RAW"},
         .status = 1,
         .err = not_recognized("NET_RAW") + guess + "cap_net_raw?\n"},
        {.args = {"--has-a=cap_sys_admn"},
         .status = 1,
         .err = not_recognized("cap_sys_admn") + guess + "cap_sys_admin?\n"},
        {.args = {"--has-b=chwon"},
         .status = 1,
         .err = not_recognized("chwon") + guess + "cap_chown?\n"},
        {.args = {"--dropped=cap_setid"},
         .status = 1,
         .err = not_recognized("cap_setid") + guess + "cap_fsetid, cap_setgid or cap_setuid?\n"},
        {.args = {"--supports=bpf"},
         .status = 1,
         .err = not_recognized("bpf") + guess + "cap_bpf?\n"},
        // Nothing near: the message alone.
        {.args = {"--has-p=nosuch"}, .status = 1, .err = not_recognized("nosuch")},
        {.args = {"--supports=all"}, .status = 1, .err = not_recognized("all")},
        // The catalogue.
        {.args = {"--explain=net_raw"},
         .status = 1,
         .err = "unrecognised value 'net_raw'\n" + guess + "cap_net_raw?\n"},
        {.args = {"--explain=nosuch"}, .status = 1, .err = "unrecognised value 'nosuch'\n"},
        {.args = {"--decode=xyz"}, .status = 1, .err = decode_refused("xyz")},
        {.args = {"--decode="}, .status = 1, .err = decode_refused("")},
        {.args = {"--decode=0x"}, .status = 1, .err = decode_refused("0x")},
        {.args = {"--decode=20zz"}, .status = 1, .err = decode_refused("20zz")},
        {.args = {"--decode=-"}, .status = 1, .err = decode_refused("-")},
        {.args = {"--decode=3\x1b[2J"}, .status = 1, .err = decode_refused("3\\x1b[2J")},
        // Modes: the fixed message on standard output, the library's list.
        {.args = {"--mode=pure"},
         .status = 1,
         .err = refused("--mode=pure", "the library has no mode [pure]" + modes, ""),
         .out = "unsupported mode: pure\n"},
    };
    for (const Case& c : cases) {
        // Failures inside expect_answered report lines of that helper, so the arguments are what
        // tells which row went wrong.
        SCOPED_TRACE(testing::PrintToString(c.args));
        expect_answered(c);
    }
}

// "--inmode=" states its mismatch on standard output whatever the mode is;
// a name that is no mode is told on standard error after it.
TEST(Misspellings, InmodeNamesTheModes) {
    // Six is the length of "Mode: ". The mode is asked of the program because the test does not
    // set it. The trailing newline is kept here and dropped by the size() - 1 in each row; output
    // shorter than six characters makes substr throw and fails the test.
    const std::string mode = run_kelrun({"--mode"}).out.substr(6);  // "Mode: %s\n"
    // These lines start "kelrun: the library", not "kelrun: [", so they are no reason lines and
    // are not run under the trace. The newline in "a\nb" must come out as \x0a on both streams.
    const std::vector<Case> cases = {
        {.args = {"--inmode=pure"},
         .status = 1,
         .err = "kelrun: the library has no mode [pure]" + modes + "\n",
         .out = "mismatched mode got=" + mode.substr(0, mode.size() - 1) + " want=pure\n"},
        {.args = {"--inmode=a\nb"},
         .status = 1,
         .err = "kelrun: the library has no mode [a\\x0ab]" + modes + "\n",
         .out = "mismatched mode got=" + mode.substr(0, mode.size() - 1) + " want=a\\x0ab\n"},
    };
    for (const Case& c : cases) expect_case(c, {});
}

// The sentences behind the trace's reasons and the hints, from the
// library's reading of the text: the cases the command table above leaves
// out, and text no terminal may see raw (escaped by whoever writes it).
TEST(Misspellings, TextFaultsAreToldFromTheLibrarysReading) {
    // The iab member chooses the grammar the text is read by: "cap_kill+p" is a fault as an IAB
    // text, where + is just part of a name. In capability texts a clause ends at a space, so
    // "cap_chown- cap_kill+p" is blamed on [cap_chown-] alone, and a comma after the flags is read
    // as a flag. The accented letter is named by both of its bytes, unescaped.
    const struct {
        const char* text;
        bool iab;
        const char* told;  // null: nothing to tell
    } cases[] = {
        {"cap_chown+ep", false, nullptr},
        {"!cap_chown,^cap_kill", true, nullptr},
        {"", false, nullptr},
        {"cap_chown+e,cap_kill+p", false,
         "[,] in [cap_chown+e,cap_kill+p] is not a flag; the flags are e, i and p"},
        {"cap_chown- cap_kill+p", false,
         "[-] in [cap_chown-] needs a flag after it; the flags are e, i and p"},
        {"cap_chown=p -e", false,
         "[-] in [-e] needs capability names before it; only = may stand alone"},
        {"cap_chown+\xc3\xa9", false,
         "[\xc3\xa9] in [cap_chown+\xc3\xa9] is not a flag; the flags are e, i and p"},
        {"CAP_CHOWN,Net_Rwa+p", false,
         "[Net_Rwa] in [CAP_CHOWN,Net_Rwa+p] is not a capability name; did you mean "
         "cap_net_raw?"},
        {"%64", true, "[64] in [%64] is past the last capability number, 63"},
        {"!!cap_kill", true,
         "[!] in [!!cap_kill] is out of place; an entry is ! then % or ^, each at most once, "
         "then a name"},
        {",", true, "[,] holds an empty entry"},
        {"cap_kill+p", true, "[cap_kill+p] is not a capability name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Filled beforehand so that a text without fault must also leave an empty string: a buffer
        // left untouched would still read "x" and fail the comparison below.
        char told[512] = "x";
        EXPECT_EQ(tell_text_fault(c.text, c.iab, told, sizeof told), c.told != nullptr);
        EXPECT_STREQ(told, c.told ? c.told : "");
    }
}

TEST(Misspellings, NamesAreGuessedAfterTheirPrefix) {
    // The "cap_" prefix may be missing and case does not count, and small slips such as "Rwa" for
    // "Raw" are bridged. A bare prefix, a number, an empty name and a doubled prefix get no guess.
    const struct {
        const char* name;
        const char* guess;  // "": none
    } cases[] = {
        {"net_raw", "cap_net_raw"},
        {"NET_RAW", "cap_net_raw"},
        {"Cap_Net_Rwa", "cap_net_raw"},
        {"cap_kil", "cap_kill"},
        {"kil", "cap_kill"},
        {"setid", "cap_fsetid, cap_setgid or cap_setuid"},
        {"all", ""},
        {"cap_", ""},
        {"", ""},
        {"64", ""},
        {"cap_cap_kill", ""},
        {"x\x1b", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Hint hint = cap_name_hint(c.name);
        // An empty expected guess stands for kind none. The subject is compared in that case too,
        // so it has to be an empty string and not null.
        EXPECT_EQ(hint.kind, *c.guess ? HintKind::guess : HintKind::none);
        EXPECT_STREQ(hint.subject, c.guess);
    }
    // A name far longer than any capability must be turned down without a guess.
    const std::string long_name(300, 'k');
    EXPECT_EQ(cap_name_hint(long_name.c_str()).kind, HintKind::none);
}

}  // namespace
