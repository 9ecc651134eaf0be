// The explanation table's shape, and "--decode=", "--explain=" and
// "--suggest=" as a user runs them.
#include <cctype>
#include <map>
#include <set>

#include "explain_table.h"
#include "report/report_cases.h"

namespace {

// The text arrives by value, so the caller's string stays as it was. The cast to unsigned char
// matters because tolower is undefined for a negative char other than EOF.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// An empty word is found at position 0 of any text, so it matches everything; the empty
// "--suggest=" case rests on that.
bool contains_ignoring_case(const std::string& text, const std::string& word) {
    return lower(text).find(lower(word)) != std::string::npos;
}

// Indexes the table without a bounds check, so cap must lie in 0 to explain_entries - 1. The lines
// are copied into strings, which lets callers compare and search them by value.
std::vector<std::string> entry_lines(int cap) {
    const ExplainEntry& entry = ExplainTable[cap];
    return std::vector<std::string>(entry.lines, entry.lines + entry.count);
}

// What "--explain=" prints for a capability the table describes.
std::string explain_block(int cap) {
    // Depends on the running kernel: the same entry gains the "<reserved for> " prefix where the
    // kernel's last capability is lower than cap, so expected output is built at run time.
    const bool supported = cap <= kernel_last_cap();
    std::string block = std::string(supported ? "" : "<reserved for> ") + cap_name(cap) + " (" +
                        std::to_string(cap) + ") [/proc/self/status:CapXXX: " + hex16(bit(cap)) +
                        "]\n\n";
    // The indent goes before empty lines too, so a paragraph break comes out as four spaces and a
    // newline, not as a bare newline.
    for (const std::string& line : entry_lines(cap)) block += "    " + line + "\n";
    return block;
}

// --- the table ------------------------------------------------------------

// Lines per entry, by capability number.
const std::map<int, size_t> line_counts = {
    {0, 2},  {1, 5},  {2, 4},  {3, 4},   {4, 4},  {5, 3},  {6, 5},   {7, 5},  {8, 24},
    {9, 2},  {10, 3}, {11, 2}, {12, 17}, {13, 5}, {14, 3}, {15, 1},  {16, 3}, {17, 4},
    {18, 3}, {19, 2}, {20, 1}, {21, 43}, {22, 1}, {23, 6}, {24, 14}, {25, 4}, {26, 3},
    {27, 2}, {28, 1}, {29, 2}, {30, 2},  {31, 6}, {32, 4}, {33, 4},  {34, 2}, {35, 2},
    {36, 2}, {37, 2}, {38, 4}, {39, 33}, {40, 4},
};
// Entries that may hold list items, and must have some in their last paragraph. An entry left out
// here fails on its first item line.
const std::set<int> list_entries = {6, 7, 10, 12, 13, 17, 21, 23, 24, 25, 26, 39};
// Empty lines per entry, which is one less than its paragraphs: entry 8 has 3 and so four
// paragraphs. An entry not listed must be a single paragraph.
const std::map<int, int> empty_lines = {{8, 3}, {39, 1}};

enum class Kind { opening, item, continuation, nested, nested_continuation, empty, other };

// Classifies a line by its indentation alone. Each rfind(prefix, 0) == 0 is a starts-with test,
// and the size and next-character checks demand text right after the prefix, so "  -  x" with two
// blanks after the dash falls through to other.
Kind kind_of(const std::string& line) {
    if (line.empty()) return Kind::empty;
    if (line[0] != ' ') return Kind::opening;
    if (line.rfind("  - ", 0) == 0 && line.size() > 4 && line[4] != ' ') return Kind::item;
    // Must come before the four-space continuation test: "    - x" also starts with four spaces
    // followed by a non-blank, the dash, and would be taken for a continuation there.
    if (line.rfind("    - ", 0) == 0 && line.size() > 6 && line[6] != ' ') return Kind::nested;
    if (line.rfind("      ", 0) == 0 && line.size() > 6 && line[6] != ' ')
        return Kind::nested_continuation;
    if (line.rfind("    ", 0) == 0 && line.size() > 4 && line[4] != ' ') return Kind::continuation;
    // Reached by indents of one, three, five or more than six spaces, and by two spaces without a
    // dash and text.
    return Kind::other;
}

// Paragraphs separated by single empty lines; in a list entry each is an
// opening paragraph followed by list items, whose continuation and nested
// lines follow the line they belong to.
void expect_layout(int cap, const std::vector<std::string>& lines) {
    const bool listed = list_entries.count(cap) > 0;
    // Starting as if after an empty line makes a leading empty line fail and lets the first
    // opening line count as a paragraph.
    Kind previous = Kind::empty;
    int paragraphs = 0;
    bool in_items = false;
    for (const std::string& line : lines) {
        SCOPED_TRACE("line \"" + line + "\"");
        const Kind kind = kind_of(line);
        switch (kind) {
            case Kind::empty:
                EXPECT_NE(previous, Kind::empty) << "empty line at the start or after another";
                in_items = false;
                break;
            case Kind::opening:
                // Only the first line of a run of prose counts, so an opening paragraph wrapped
                // over three lines is still one paragraph.
                if (previous == Kind::empty) ++paragraphs;
                EXPECT_FALSE(in_items) << "prose after the list items of its paragraph";
                break;
            case Kind::item:
                EXPECT_TRUE(listed) << "list item in an entry of prose";
                EXPECT_NE(previous, Kind::empty) << "list without an opening paragraph";
                in_items = true;
                break;
            case Kind::continuation:
                EXPECT_TRUE(previous == Kind::item || previous == Kind::continuation);
                break;
            case Kind::nested:
                EXPECT_EQ(cap, 39) << "nested items belong to entry 39 only";
                // Leaves item, continuation, nested and nested continuation as the lines a nested
                // item may follow. An empty line clears in_items, so nesting cannot carry over
                // into the next paragraph.
                EXPECT_TRUE(in_items && previous != Kind::empty && previous != Kind::opening);
                break;
            case Kind::nested_continuation:
                EXPECT_TRUE(previous == Kind::nested || previous == Kind::nested_continuation);
                break;
            case Kind::other:
                ADD_FAILURE() << "indentation that is neither prose nor a list line";
                break;
        }
        previous = kind;
    }
    EXPECT_NE(previous, Kind::empty) << "entry ends with an empty line";
    if (listed) {
        // in_items is cleared at each empty line, so here it speaks for the last paragraph alone.
        EXPECT_TRUE(in_items) << "list entry without items in its last paragraph";
    }
    const auto expected_empty = empty_lines.find(cap);
    // Paragraphs less one is the number of breaks: for entry 8, 4 - 1 = 3. Doubled, leading and
    // trailing empty lines have already failed above, so the two counts agree.
    EXPECT_EQ(paragraphs - 1, expected_empty == empty_lines.end() ? 0 : expected_empty->second);
}

TEST(ExplainTable, EveryEntryHasItsShape) {
    ASSERT_EQ(explain_entries, first_unnamed_cap());
    // A map drops a repeated key, so a number typed twice in line_counts would show up here as a
    // size below 41.
    ASSERT_EQ(line_counts.size(), 41u);
    for (int cap = 0; cap < explain_entries; ++cap) {
        SCOPED_TRACE("entry " + std::to_string(cap));
        const std::vector<std::string> lines = entry_lines(cap);
        EXPECT_EQ(lines.size(), line_counts.at(cap));
        // Stops the test before lines[0], which needs at least one line.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("Allows a process to", 0), 0u) << lines[0];
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), 60u) << line;
            // The empty test goes first because back() on an empty string is undefined.
            EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing blank: \"" << line << "\"";
            for (const char c : line)
                EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "not plain ASCII: " << line;
        }
        expect_layout(cap, lines);
    }
}

// The table's length is the catalogue's count: one entry for every name the
// library has, and none for a number it leaves unnamed.
TEST(ExplainTable, HasAnEntryForEveryNamedCapabilityAndNoMore) {
    // Runs one past the last entry on purpose: at cap == explain_entries the right side below
    // turns false, so the library's text for that number must not start with "cap_".
    for (int cap = 0; cap <= explain_entries; ++cap) {
        char* name = cap_to_name(cap);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name).rfind("cap_", 0) == 0, cap < explain_entries) << name;
        cap_free(name);
    }
}

TEST(ExplainTable, EntriesWithTheirOwnStructure) {
    EXPECT_EQ(entry_lines(0),
              (std::vector<std::string>{"Allows a process to arbitrarily change the user and",
                                        "group ownership of a file."}));

    // Entry 8: four paragraphs, the last a note in brackets; the one
    // entry that names the library.
    const std::vector<std::string> setpcap = entry_lines(8);
    // Ends as the index of the last empty line, so last_break + 1 is the first line of the closing
    // paragraph. The assertion after the loop keeps that index inside the vector.
    size_t last_break = 0;
    for (size_t i = 0; i < setpcap.size(); ++i)
        if (setpcap[i].empty()) last_break = i;
    ASSERT_LT(last_break + 1, setpcap.size());
    EXPECT_EQ(setpcap[last_break + 1].front(), '[');
    EXPECT_EQ(setpcap.back().back(), ']');
    for (int cap = 0; cap < explain_entries; ++cap) {
        // Counts occurrences, not lines, by searching again from one past each hit. The match is
        // case-sensitive, and a word split over two lines would not be counted.
        int mentions = 0;
        for (const std::string& line : entry_lines(cap))
            for (size_t at = line.find("velquor"); at != std::string::npos;
                 at = line.find("velquor", at + 1))
                ++mentions;
        EXPECT_EQ(mentions, cap == 8 ? 1 : 0) << "entry " << cap;
    }

    // Entry 39: nested items with their six-space continuation.
    const std::vector<std::string> bpf = entry_lines(39);
    int nested = 0, nested_continued = 0;
    for (const std::string& line : bpf) {
        // The comparison yields 0 or 1, so adding it counts the matching lines.
        nested += kind_of(line) == Kind::nested;
        nested_continued += kind_of(line) == Kind::nested_continuation;
    }
    EXPECT_GT(nested, 0);
    EXPECT_GT(nested_continued, 0);
}

// --- the commands -----------------------------------------------------------

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) expect_case(c);
}

// The line "--decode=" prints for a mask; a zero mask has nothing after the equals sign.
std::string decoded(uint64_t mask) { return hex16(mask) + "=" + names_of(mask) + "\n"; }

TEST(Catalogue, DecodeReadsHexLikeStrtoull) {
    // The argument is read as base 16 with or without 0x, so 21 is bits 0 and 5. Leading blanks
    // and a sign are accepted, and a minus negates in 64 bits: -0x2 gives all bits but bit 0. A
    // one followed by sixteen zeros is 2^64, one too many, and saturates to all ones.
    expect_cases({
        {.args = {"--decode=0"}, .out = "0x0000000000000000=\n"},
        {.args = {"--decode=3"}, .out = "0x0000000000000003=cap_chown,cap_dac_override\n"},
        {.args = {"--decode=0X21"}, .out = "0x0000000000000021=cap_chown,cap_kill\n"},
        {.args = {"--decode=  \t+20"}, .out = "0x0000000000000020=cap_kill\n"},
        {.args = {"--decode=0x00"}, .out = "0x0000000000000000=\n"},
        {.args = {"--decode=0x8000000000000000"},
         .out = "0x8000000000000000=" + cap_name(63) + "\n"},
        {.args = {"--decode=-1"}, .out = decoded(~uint64_t{0})},
        {.args = {"--decode=-0x2"}, .out = decoded(~uint64_t{1})},
        {.args = {"--decode=10000000000000000"}, .out = decoded(~uint64_t{0})},
        {.args = {"--decode=" + hex16(status_mask(self_status(), "CapBnd"))},
         .out = decoded(status_mask(self_status(), "CapBnd"))},
    });
}

TEST(Catalogue, ExplainByNameOrNumber) {
    const int last = kernel_last_cap();
    ASSERT_GE(last, 0);
    // Two reasons for having no name: the kernel has the capability but the library does not name
    // it, or the number lies past the kernel's last. Which one applies to a number varies with the
    // machine. The mask is passed in because 64 and above have no bit and print as zero.
    const auto beyond = [last](int cap, uint64_t mask) {
        return std::string(cap <= last ? "<unnamed in velquor> (" : "<unsupported> (") +
               std::to_string(cap) + ") [/proc/self/status:CapXXX: " + hex16(mask) + "]\n";
    };
    // The first number without a name, so unnamed - 1 is the last table entry and the two cases
    // below sit on either side of the boundary.
    const int unnamed = first_unnamed_cap();
    expect_cases({
        {.args = {"--explain=0"},
         .out = "cap_chown (0) [/proc/self/status:CapXXX: 0x0000000000000001]\n"
                "\n"
                "    Allows a process to arbitrarily change the user and\n"
                "    group ownership of a file.\n"},
        {.args = {"--explain=8"}, .out = explain_block(8)},
        {.args = {"--explain=" + std::to_string(unnamed - 1)}, .out = explain_block(unnamed - 1)},
        {.args = {"--explain=CAP_SYS_CHROOT"}, .out = explain_block(18)},
        {.args = {"--explain=cap_bpf"}, .out = explain_block(39)},
        {.args = {"--explain=" + std::to_string(unnamed)}, .out = beyond(unnamed, bit(unnamed))},
        {.args = {"--explain=63"}, .out = beyond(63, bit(63))},
        // No bit of a 64-bit status mask stands for these.
        {.args = {"--explain=64"}, .out = beyond(64, 0)},
        {.args = {"--explain=2147483647"}, .out = beyond(2147483647, 0)},
        {.args = {"--explain=cap_bogus"}, .status = 1, .err = "unrecognised value 'cap_bogus'\n"},
        {.args = {"--explain="}, .status = 1, .err = "unrecognised value ''\n"},
        {.args = {"--explain=-1"}, .status = 1, .err = "unrecognised value '-1'\n"},
    });
    // The block of the explanation for 8 shows its empty lines as indent.
    EXPECT_NE(explain_block(8).find("\n    \n"), std::string::npos);
}

// The capabilities whose name or explanation holds text, in order.
std::vector<int> selected(const std::string& text, bool by_name) {
    std::vector<int> caps;
    // Looks at names or at explanations, never both, so a caller can tell where a text was found.
    // Lines are searched one at a time, so a phrase broken across two lines is not a hit. Each
    // capability is added at most once, in ascending order.
    for (int cap = 0; cap < explain_entries; ++cap) {
        bool hit = false;
        if (by_name) hit = contains_ignoring_case(cap_name(cap), text);
        for (const std::string& line : entry_lines(cap))
            hit = hit || (!by_name && contains_ignoring_case(line, text));
        if (hit) caps.push_back(cap);
    }
    return caps;
}

std::string blocks(const std::vector<int>& caps) {
    std::string out;
    for (size_t i = 0; i < caps.size(); ++i) {
        // The newline goes between blocks and not after the last, so one capability gives exactly
        // its explain_block and an empty list gives an empty string.
        if (i) out += '\n';
        out += explain_block(caps[i]);
    }
    return out;
}

TEST(Catalogue, SuggestSearchesNamesAndExplanations) {
    // Found only in a name, only in explanations, in both, nowhere.
    ASSERT_EQ(selected("LINUX_IMM", true), std::vector<int>{9});
    ASSERT_EQ(selected("LINUX_IMM", false), std::vector<int>{});
    ASSERT_EQ(selected("HUGE pages", true), std::vector<int>{});
    ASSERT_EQ(selected("HUGE pages", false), std::vector<int>{14});
    ASSERT_EQ(selected("Sys_Admin", true), std::vector<int>{21});
    const std::vector<int> admin_text = selected("Sys_Admin", false);
    ASSERT_FALSE(admin_text.empty());
    // The set merges the text hits with 21, the name hit, dropping a duplicate and keeping
    // ascending order, which is the order the command's output is compared in.
    std::set<int> admin(admin_text.begin(), admin_text.end());
    admin.insert(21);
    // More than two entries makes sure the expected output has several blocks, with their
    // separators, and entries found by explanation alone.
    ASSERT_GT(admin.size(), 2u);
    // Every entry in order, the expected answer to an empty search text.
    std::vector<int> all;
    for (int cap = 0; cap < explain_entries; ++cap) all.push_back(cap);

    expect_cases({
        {.args = {"--suggest=LINUX_IMM"}, .out = explain_block(9)},
        {.args = {"--suggest=HUGE pages"}, .out = explain_block(14)},
        {.args = {"--suggest=Sys_Admin"},
         .out = blocks(std::vector<int>(admin.begin(), admin.end()))},
        {.args = {"--suggest=no such words anywhere"}, .out = ""},
        {.args = {"--suggest="}, .out = blocks(all)},
    });
}

}  // namespace
