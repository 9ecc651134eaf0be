// The command table is the one list of commands: the usage text, the manual
// page and the shell completion must each name every row of it.
#include <string.h>

#include <fstream>
#include <set>
#include <sstream>

#include "base.h"
#include "command_table.h"
#include "harness/emulation.h"
#include "harness/harness.h"

namespace {

std::vector<std::string> table_keywords() {
    std::vector<std::string> keywords;
    for (size_t i = 0; i < command_count; ++i) keywords.push_back(command_table[i].keyword);
    return keywords;
}

// The "--mode" row serves both "--mode" and "--mode=", which the usage text
// and the completion list apart.

// The first word of every usage line that starts with two spaces, cut after
// "=" ("--drop=xxx" is "--drop="); a word ending in a comma is an alias, so
// the word after it is a command too ("--help, -h"): ALIASES gets those.
std::set<std::string> usage_keywords(std::set<std::string>* aliases = nullptr) {
    std::set<std::string> keywords;
    const RunResult help = run_kelrun({"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ') continue;
        std::istringstream words(line);
        bool after_comma = false;
        for (std::string word; words >> word;) {
            const bool alias = word.back() == ',';
            if (alias) word.pop_back();
            if (const size_t equals = word.find('=');
                word.rfind("--", 0) == 0 && equals != std::string::npos)
                word.resize(equals + 1);
            keywords.insert(word == "--mode=" ? "--mode" : word);
            if (after_comma && aliases) aliases->insert(word);
            after_comma = alias;
            if (!alias) break;
        }
    }
    return keywords;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The tags of the page's COMMANDS section in their order, as words without
// troff escapes; "--mode=" right after "--mode" is the same row.
std::vector<std::string> manual_commands() {
    std::vector<std::string> tags;
    std::istringstream lines(read_file(KELRUN_MANUAL_PAGE));
    bool inside = false, after_tp = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".SH ", 0) == 0) inside = line == ".SH COMMANDS";
        if (inside && after_tp && line.rfind(".PD", 0) != 0) {
            std::istringstream words(line);
            std::string macro, tag;
            words >> macro >> tag;
            for (size_t at; (at = tag.find("\\-")) != std::string::npos;) tag.erase(at, 1);
            if (tags.empty() || tag != tags.back() + "=") tags.push_back(tag);
            after_tp = false;
            continue;
        }
        after_tp = line.rfind(".TP", 0) == 0;
    }
    return tags;
}

// What the completion offers for the first word, asked of the built binary.
std::set<std::string> completion_commands() {
    RunOptions options;
    options.binary = "/bin/bash";
    const RunResult result = run_kelrun(
        {"-c",
         "source \"$1\" && COMP_WORDS=(kelrun '') COMP_CWORD=1 COMP_LINE='kelrun ' COMP_POINT=7 && "
         "_kelrun \"$2\" '' kelrun && printf '%s\\n' \"${COMPREPLY[@]}\"",
         "bash", KELRUN_COMPLETION, kelrun_binary()},
        options);
    EXPECT_EQ(result.status, 0) << result.err;
    std::set<std::string> offered;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        offered.insert(line == "--mode=" ? "--mode" : line);
    return offered;
}

TEST(CommandList, TheTableIsLargeEnoughToCompareAgainst) {
    EXPECT_GE(command_count, 45u);
    EXPECT_STREQ(command_table[0].keyword, "--quiet");
}

// A command is in the usage text exactly when its row carries usage lines
// (or another row's line names it as an alias), and every command the text
// names is a row.
TEST(CommandList, TheUsageTextNamesTheRowsThatCarryUsage) {
    std::set<std::string> aliases;
    const std::set<std::string> usage = usage_keywords(&aliases);
    std::set<std::string> table;
    for (size_t i = 0; i < command_count; ++i) {
        const Row& row = command_table[i];
        table.insert(row.keyword);
        if (aliases.count(row.keyword)) continue;
        EXPECT_EQ(usage.count(row.keyword), row.usage ? 1u : 0u) << row.keyword;
    }
    for (const std::string& keyword : usage) EXPECT_TRUE(table.count(keyword)) << keyword;
}

// The usage text is put together by rank: each row's lines at a rank of
// their own, and a row without lines at none.
TEST(CommandList, UsageRanksAreDistinctAndOnlyOnRowsWithUsage) {
    std::set<int> ranks;
    for (size_t i = 0; i < command_count; ++i) {
        const Row& row = command_table[i];
        EXPECT_EQ(row.usage_rank > 0, row.usage != nullptr) << row.keyword;
        if (row.usage) {
            EXPECT_TRUE(ranks.insert(row.usage_rank).second) << row.keyword;
        }
        EXPECT_EQ(row.length, strlen(row.keyword)) << row.keyword;
        EXPECT_TRUE(row.summary && row.summary[0] != '\0') << row.keyword;
    }
}

// The binding rule as it reads: the first row in table order whose keyword
// starts the argument, and for an exact row is the whole of it.
const Row* first_matching_row(const std::string& text) {
    for (size_t i = 0; i < command_count; ++i) {
        const Row& row = command_table[i];
        if (text.compare(0, row.length, row.keyword) != 0) continue;
        if (row.match == Match::exact && text.size() != row.length) continue;
        return &row;
    }
    return nullptr;
}

// find_row files the rows by a byte of their keyword; whatever it compares,
// every spelling finds the row the plain walk of the table finds, with its
// value after the keyword.
TEST(CommandList, EverySpellingFindsTheFirstMatchingRowInTableOrder) {
    std::vector<std::string> texts = {"",
                                      "-",
                                      "--",
                                      "---",
                                      "-h",
                                      "-hx",
                                      "-H",
                                      "==",
                                      "=+",
                                      "-+",
                                      "==x",
                                      "=+=",
                                      "+-",
                                      "--noamb",
                                      "--noambient",
                                      "--noambX",
                                      "--noam",
                                      "--mode",
                                      "--modes",
                                      "--modesx",
                                      "--modes=x",
                                      "--mode=PURE",
                                      "--modex",
                                      "--moder",
                                      "--has-b",
                                      "--has-no-new-privs",
                                      "--has-no-new-privsx",
                                      "--has-ambient=",
                                      "--has-",
                                      "--drop",
                                      "--dropped",
                                      "--dropped=",
                                      "--DROP=x",
                                      "--Drop=x",
                                      "--\xff",
                                      "\xff\xff\xff",
                                      "--\x80=",
                                      "- -quiet",
                                      "--quiet ",
                                      " --quiet",
                                      "--quiet\t",
                                      "--print=",
                                      "--help=",
                                      "--version2",
                                      "--=",
                                      "---quiet"};
    for (size_t i = 0; i < command_count; ++i) {
        const std::string keyword = command_table[i].keyword;
        for (const char* tail : {"", "=", "x", "=cap_kill", "--"}) texts.push_back(keyword + tail);
        texts.push_back(keyword.substr(0, keyword.size() - 1));
        std::string upper = keyword;
        for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        texts.push_back(upper);
    }
    int matched = 0;
    for (const std::string& text : texts) {
        std::string copy = text;
        char* value = nullptr;
        const Row* found = find_row(copy.data(), &value);
        const Row* expected = first_matching_row(text);
        EXPECT_EQ(found, expected)
            << '"' << text << "\" found " << (found ? found->keyword : "no row") << ", expected "
            << (expected ? expected->keyword : "no row");
        if (found && found == expected) {
            ++matched;
            EXPECT_EQ(value, copy.data() + found->length) << text;
        }
    }
    EXPECT_GE(matched, static_cast<int>(2 * command_count));
}

TEST(CommandList, TheManualPageDescribesEveryCommandInTableOrder) {
    EXPECT_EQ(manual_commands(), table_keywords());
}

// The page's title line names the version the program prints.
TEST(CommandList, TheManualPageCarriesTheProgramsVersion) {
    const RunResult version = run_kelrun({"--version"});
    ASSERT_EQ(version.status, 0) << version.err;
    std::istringstream lines(read_file(KELRUN_MANUAL_PAGE));
    std::string title;
    for (std::string line; std::getline(lines, line) && title.empty();)
        if (line.rfind(".TH ", 0) == 0) title = line;
    EXPECT_THAT(title,
                testing::HasSubstr(" \"" + version.out.substr(0, version.out.size() - 1) + "\" "));
}

// A command whose usage line says it exits 1 when a fact is false is an
// assertion to the trace, from its row alone: traced, it "holds" or "does
// not hold", never "refused".
TEST(CommandList, EveryAssertingRowIsTracedAsAnAssertion) {
    KELRUN_REQUIRE_ROOT();
    int asserting = 0;
    for (size_t i = 0; i < command_count; ++i) {
        const Row& row = command_table[i];
        if (!row.usage || (!strstr(row.usage, "exit 1 if") && !strstr(row.usage, "exit 1 unless")))
            continue;
        ++asserting;
        std::string command = row.keyword;
        if (row.match == Match::prefix)
            command += row.value == Value::cap_name    ? "cap_chown"
                       : row.value == Value::mode_name ? "NOSUCH"
                                                       : "0";
        SCOPED_TRACE(command);
        EXPECT_EQ(row.kind, StepKind::assertion);
        const RunResult r = run_kelrun({"--trace", command}, as_nobody());
        const std::string line = "kelrun: trace: [" + command + "] ";
        if (r.status == 0)
            EXPECT_THAT(r.err, testing::StartsWith(line + "holds\n"));
        else {
            // After the assertion's own message, as its last line.
            const std::vector<std::string> lines = lines_of(r.err);
            ASSERT_FALSE(lines.empty());
            EXPECT_THAT(lines.back(), testing::StartsWith(line + "does not hold")) << r.err;
        }
    }
    EXPECT_GE(asserting, 11);
}

TEST(CommandList, TheCompletionOffersEveryCommand) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    const std::set<std::string> offered = completion_commands();
    const std::vector<std::string> keywords = table_keywords();
    EXPECT_EQ(offered, std::set<std::string>(keywords.begin(), keywords.end()));
}

}  // namespace
