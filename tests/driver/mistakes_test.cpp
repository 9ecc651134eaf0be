// The hint after an unknown command, asked of the driver directly: the
// nearest commands, a value split off its command, a program where a
// command belongs.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "harness/scratch_dir.h"
#include "mistakes.h"

namespace {

// Stands in for the PATH search: these words name programs.
bool runnable(const char* word) {
    for (const char* program : {"id", "/bin/true", "./run it", "print"})
        if (strcmp(word, program) == 0) return true;
    return false;
}

bool nothing_runnable(const char*) { return false; }

const char* kind_name(HintKind kind) {
    switch (kind) {
        case HintKind::none:
            return "none";
        case HintKind::guess:
            return "guess";
        case HintKind::join_value:
            return "join_value";
        case HintKind::use_shell:
            return "use_shell";
        case HintKind::told:
            return "told";
    }
    return "?";
}

TEST(HintForUnknown, NamesTheLikelyMistake) {
    const std::string long_word = "--" + std::string(200, 'd') + "rop=";
    const struct {
        const char* text;
        const char* previous;
        const char* next;
        HintKind kind;
        const char* subject;
    } cases[] = {
        // The nearest command, by the keyword part of the argument.
        {"--drpo=cap_chown", nullptr, nullptr, HintKind::guess, "--drop="},
        {"--Drop=cap_chown", nullptr, nullptr, HintKind::guess, "--drop="},
        {"drop=cap_chown", nullptr, nullptr, HintKind::guess, "--drop="},
        {"--prnt", nullptr, nullptr, HintKind::guess, "--print"},
        {"--print=yes", nullptr, nullptr, HintKind::guess, "--print"},
        {"--version=1", nullptr, nullptr, HintKind::guess, "--version"},
        {"--drop", nullptr, nullptr, HintKind::guess, "--drop="},
        {"--has-no-new-priv", nullptr, nullptr, HintKind::guess, "--has-no-new-privs"},
        // Ties are all named, in table order.
        {"--has-c=cap_kill", nullptr, nullptr, HintKind::guess,
         "--has-p=, --has-i=, --has-a= or --has-b="},
        {"--xid=0", nullptr, nullptr, HintKind::guess, "--uid=, --gid= or --pid="},
        // Too far from every command, or too short to guess from.
        {"--bogus", nullptr, nullptr, HintKind::none, ""},
        {"-", nullptr, nullptr, HintKind::none, ""},
        {"=", nullptr, nullptr, HintKind::none, ""},
        {"-x", nullptr, nullptr, HintKind::none, ""},
        {"", nullptr, nullptr, HintKind::none, ""},
        {long_word.c_str(), nullptr, nullptr, HintKind::none, ""},
        // A value given as the next argument, or split off its "=".
        {"--caps", nullptr, "cap_net_raw+ep", HintKind::join_value, "--caps="},
        {"--drop", "--print", "cap_chown", HintKind::join_value, "--drop="},
        {"cap_net_raw+ep", "--caps=", nullptr, HintKind::join_value, "--caps="},
        {"id", "--user=", nullptr, HintKind::join_value, "--user="},
        // "--mode" and "--noamb" take no "=" value of their own.
        {"--noam", nullptr, "x", HintKind::guess, "--noamb"},
        {"x", "--strict", nullptr, HintKind::none, ""},
        // A program where a command belongs.
        {"id", nullptr, nullptr, HintKind::use_shell, "id"},
        {"/bin/true", "--print", "--version", HintKind::use_shell, "/bin/true"},
        {"print", nullptr, nullptr, HintKind::use_shell, "print"},
        // A name that would need quoting is not repeated.
        {"./run it", nullptr, nullptr, HintKind::use_shell, "PROGRAM"},
        {"cap_net_raw+ep", "--print", nullptr, HintKind::none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " after " + (c.previous ? c.previous : "(none)") +
                     " before " + (c.next ? c.next : "(none)"));
        const Hint hint = hint_for_unknown(c.text, c.previous, c.next, runnable);
        EXPECT_STREQ(kind_name(hint.kind), kind_name(c.kind));
        EXPECT_STREQ(hint.subject, c.subject);
    }
}

TEST(HintForUnknown, AWordThatNamesNoProgramIsGuessedAsACommand) {
    const Hint hint = hint_for_unknown("print", nullptr, nullptr, nothing_runnable);
    EXPECT_STREQ(kind_name(hint.kind), "guess");
    EXPECT_STREQ(hint.subject, "--print");
}

// A program name may be as long as a file name can be, NAME_MAX bytes; a
// longer word names nothing in any directory of PATH and is not searched.
TEST(NamesProgram, FindsANameOfTheLongestLengthOnPath) {
    ScratchDir dir("names");
    const std::string longest(NAME_MAX, 'p');
    dir.add_script("bin/" + longest);
    dir.add_file("bin/notes", "text\n", 0644);
    const char* saved = getenv("PATH");
    const std::string before = saved ? saved : "";
    setenv("PATH", ("/nonexistent::" + dir.at("bin")).c_str(), 1);
    EXPECT_TRUE(names_program(longest.c_str()));
    EXPECT_FALSE(names_program((longest + "p").c_str()));
    EXPECT_FALSE(names_program(longest.substr(1).c_str()));
    EXPECT_FALSE(names_program("notes"));
    EXPECT_TRUE(names_program("./anything"));
    if (saved)
        setenv("PATH", before.c_str(), 1);
    else
        unsetenv("PATH");
}

}  // namespace
