// The driver's pure parts: the number parser, the sysconf guard and list
// splitting.
#include <unistd.h>

#include <cstring>

#include "base.h"
#include "caplib.h"
#include "harness/harness.h"

namespace {

struct NumberCase {
    const char* text;
    unsigned value;
};

// The leading characters choose the base: "0x10" reads as 16 and "010" as octal 8. A blank in
// front is skipped, which is how " -1" gets as far as its sign.
TEST(ParseNonneg, AcceptsBasePrefixesAndSaturates) {
    const NumberCase cases[] = {
        {"0", 0},
        {"10", 10},
        {"0x10", 16},
        {"0X1f", 31},
        {"010", 8},
        {"4294967295", 4294967295u},
        // Beyond 32 bits the value saturates: it must never wrap to root's id.
        {"4294967296", 4294967295u},
        {"4294967297", 4294967295u},
        {"0x100000000", 4294967295u},
        {"99999999999999999999999", 4294967295u},
        {"+5", 5},
        {" 7", 7},
        // A sign after blanks negates modulo 2^32.
        {" -1", 4294967295u},
        {" -2", 4294967294u},
        {" -0", 0},
        {" -4294967296", 1},  // the magnitude saturates first, then is negated
    };
    // A text that parse_nonneg rejects ends the process with status 1, so a wrong rejection here
    // would stop the test binary rather than fail one case.
    for (const NumberCase& c : cases) EXPECT_EQ(parse_nonneg(c.text, "what"), c.value) << c.text;
}

TEST(ParseNonnegDeathTest, RejectsWithTheCallersWord) {
    // "-1" is refused but " -1" is accepted above: a minus sign counts as an error when it comes
    // first. "08" fails because its leading 0 selects octal, which has no digit 8.
    const char* rejected[] = {"", "-1", "-0", "abc", "5x", "0x", " ", "08", "1 ", " - 1", "--1"};
    for (const char* text : rejected) {
        const std::string expected =
            std::string("invalid --uid value: want non-negative integer, got \"") + text + "\"\n";
        // The call runs in a child process, so its exit leaves the loop going; the message is
        // matched against the child's standard error.
        EXPECT_EXIT(parse_nonneg(text, "invalid --uid value"), testing::ExitedWithCode(1),
                    testing::HasSubstr(expected))
            << text;
    }
}

TEST(RequireSysconfDeathTest, NonPositiveLimitIsFatal) {
    EXPECT_GT(require_sysconf(_SC_NGROUPS_MAX), 0);
    // No sysconf name is -1, so the lookup itself returns -1: the message shows the name first,
    // then the result.
    EXPECT_EXIT(require_sysconf(-1), testing::ExitedWithCode(1),
                testing::HasSubstr("sysconf(-1) returned a non-positive number: -1\n"));
}

struct SplitCase {
    const char* text;
    std::vector<std::string> items;
};

TEST(ForEachItem, SkipsEmptyItems) {
    const SplitCase cases[] = {
        {"", {}},
        {",,,", {}},
        {"a", {"a"}},
        {",a,,b,", {"a", "b"}},
        {"cap_kill,cap_chown", {"cap_kill", "cap_chown"}},
    };
    for (const SplitCase& c : cases) {
        // for_each_item is given a char*, so it gets a writable copy, never the literal behind
        // c.text.
        std::string copy = c.text;
        std::vector<std::string> seen;
        for_each_item(copy.data(), [&](char* item) { seen.emplace_back(item); });
        EXPECT_EQ(seen, c.items) << c.text;
    }
}

}  // namespace
