// The one escaper for bytes from outside: control code points, invisible
// and direction-changing format characters, the backslash and bytes that
// are not valid UTF-8 become \xNN, each byte apart; printable UTF-8 stays; a
// report name also escapes the report's separators.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base.h"
#include "harness/harness.h"

namespace {

struct EscapeCase {
    std::string text;
    std::string as_text;
    std::string as_name;  // empty: as as_text
};

const EscapeCase escape_cases[] = {
    {"", "", ""},
    {"plain-name_1.2", "plain-name_1.2", ""},
    {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d", ""},
    {std::string("a\0b", 3), "a\\x00b", ""},
    {"\x1b]0;title\x07", "\\x1b]0;title\\x07", ""},
    {"\x1b[2J\x1b[31m", "\\x1b[2J\\x1b[31m", ""},
    {"x\x7fy", "x\\x7fy", ""},
    // C1 controls, U+0080 and U+0085 and U+009F: both bytes escaped.
    {"\xc2\x80", "\\xc2\\x80", ""},
    {"a\xc2\x85z", "a\\xc2\\x85z", ""},
    {"\xc2\x9b"
     "31m",
     "\\xc2\\x9b"
     "31m",
     ""},
    {"\xc2\x9f", "\\xc2\\x9f", ""},
    // The first printable code points past them stay.
    {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf", ""},
    // Accented letters, CJK, a character outside the basic plane.
    {"Jos\xc3\xa9 M\xc3\xbcller", "Jos\xc3\xa9 M\xc3\xbcller", ""},
    {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87", ""},
    {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", ""},
    {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", ""},
    // Bytes that are no part of valid UTF-8.
    {"\xff\xfe", "\\xff\\xfe", ""},
    {"a\x80z", "a\\x80z", ""},
    {"\xe4\xb8", "\\xe4\\xb8", ""},
    {"\xe4\xb8z", "\\xe4\\xb8z", ""},
    {"\xc3", "\\xc3", ""},
    {"\xc0\xaf", "\\xc0\\xaf", ""},           // overlong "/"
    {"\xe0\x80\xaf", "\\xe0\\x80\\xaf", ""},  // overlong "/"
    {"\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf", ""},
    {"\xed\xa0\x80", "\\xed\\xa0\\x80", ""},           // a surrogate
    {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", ""},  // past U+10FFFF
    {"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80", ""},
    // A valid character right after a malformed byte is kept.
    {"\xe4\xe4\xb8\xad", "\\xe4\xe4\xb8\xad", ""},
    // The report's separators: plain in messages, escaped in names.
    {"x),0(root", "x),0(root", "x\\x29\\x2c0\\x28root"},
    {"(a,b)\n", "(a,b)\\x0a", "\\x28a\\x2cb\\x29\\x0a"},
    // A backslash begins every escape, so it is escaped itself: the four
    // characters "\x1b" and an ESC byte print apart.
    {"a\\x1b", "a\\x5cx1b", ""},
    {"\\", "\\x5c", ""},
    {"\\\\n", "\\x5c\\x5cn", ""},
    // Format characters that show nothing or turn the text around: each of
    // their bytes escaped, wherever they stand.
    {"\xe2\x80\x8b", "\\xe2\\x80\\x8b", ""},  // U+200B zero width space
    {"a\xe2\x80\x8dz", "a\\xe2\\x80\\x8dz", ""},
    {"\xe2\x80\x8e\xe2\x80\x8f", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f", ""},  // LRM, RLM
    {"\xe2\x80\xa8|\xe2\x80\xa9", "\\xe2\\x80\\xa8|\\xe2\\x80\\xa9", ""},
    {"\xe2\x80\xaa", "\\xe2\\x80\\xaa", ""},                             // U+202A
    {"root\xe2\x80\xaetxt.exe", "root\\xe2\\x80\\xaetxt.exe", ""},       // U+202E
    {"\xe2\x81\xa6\xe2\x81\xa9", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9", ""},  // U+2066, U+2069
    {"\xef\xbb\xbfroot", "\\xef\\xbb\\xbfroot", ""},                     // U+FEFF
    // Their neighbours are printable and stay: U+200A, U+2010, U+2027,
    // U+202F, U+2065 (unassigned), U+206A, U+FEFE, U+FF01.
    {"\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf",
     "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf", ""},
    {"\xe2\x81\xa5\xe2\x81\xaa\xef\xbb\xbe\xef\xbc\x81",
     "\xe2\x81\xa5\xe2\x81\xaa\xef\xbb\xbe\xef\xbc\x81", ""},
    // Letters of right-to-left scripts are letters: Hebrew, Arabic.
    {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", ""},
    {"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", ""},
};

std::string escape_whole(const std::string& text, EscapeKind kind, size_t room) {
    std::string shown;
    size_t done = 0;
    while (done < text.size()) {
        std::string piece(room, '?');
        size_t used = 0;
        const size_t written =
            escape_some(text.data() + done, text.size() - done, piece.data(), room, kind, &used);
        if (used == 0) return shown + "<no progress>";
        shown += piece.substr(0, written);
        done += used;
    }
    return shown;
}

TEST(Escape, ControlsAndMalformedBytesAsHexPrintableUtf8AsItIs) {
    for (const EscapeCase& c : escape_cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const std::string& as_name = c.as_name.empty() ? c.as_text : c.as_name;
        EXPECT_EQ(escape_whole(c.text, EscapeKind::text, 4096), c.as_text);
        EXPECT_EQ(escape_whole(c.text, EscapeKind::name, 4096), as_name);
        EXPECT_EQ(escaped_size(c.text.data(), c.text.size(), EscapeKind::text), c.as_text.size());
        EXPECT_EQ(escaped_size(c.text.data(), c.text.size(), EscapeKind::name), as_name.size());
        // Escaped piece by piece into little room, the form is the same.
        for (size_t room = 4; room < 10; ++room)
            EXPECT_EQ(escape_whole(c.text, EscapeKind::text, room), c.as_text) << room;
    }
}

// Reads an escaped text back: each \xNN is its byte, everything else is
// itself.  A backslash that begins no escape makes the text unreadable.
std::optional<std::string> unescape(const std::string& shown) {
    std::string text;
    for (size_t at = 0; at < shown.size(); ++at) {
        if (shown[at] != '\\') {
            text += shown[at];
            continue;
        }
        if (shown.compare(at, 2, "\\x") != 0 || at + 4 > shown.size() ||
            !isxdigit(static_cast<unsigned char>(shown[at + 2])) ||
            !isxdigit(static_cast<unsigned char>(shown[at + 3])))
            return std::nullopt;
        text += static_cast<char>(std::stoi(shown.substr(at + 2, 2), nullptr, 16));
        at += 3;
    }
    return text;
}

// Every escaped text reads back to the one original it came from, whatever
// its bytes: half drawn from every byte, half from those that look like
// escapes or begin a character (a backslash, "x", hex digits, ESC, the lead
// bytes of format characters and letters).
TEST(Escape, EveryEscapedTextReadsBackToItsOriginal) {
    std::mt19937 random(20261226);
    const std::string tricky = "\\x1bf0\x1b\xe2\x80\x81\xae\xef\xbb\xbf\xc2\xc3\xa9(,)";
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 24, '\0');
        for (char& byte : text)
            byte =
                random() % 2 ? static_cast<char>(random() % 256) : tricky[random() % tricky.size()];
        for (const EscapeKind kind : {EscapeKind::text, EscapeKind::name}) {
            const std::string shown = escape_whole(text, kind, 4096);
            SCOPED_TRACE(testing::PrintToString(text) + " shown as " + shown);
            ASSERT_EQ(unescape(shown), text);
            ASSERT_EQ(shown.size(), escaped_size(text.data(), text.size(), kind));
        }
    }
}

// The escaped form worked out the slow way, from each character's code
// point: a list of the pieces no room may split, each with the bytes of
// text it stands for.  The escaper copies runs of plain bytes in one go and
// tests the UTF-8 rules only where a run ends; this knows no runs.
struct Unit {
    size_t consumed;
    std::string shown;
};

// The code point of the well-formed UTF-8 sequence at text[at] and its
// length, or a length of 0: decoded, then held to the shortest form, off the
// surrogates and below U+110000.
size_t decode(const std::string& text, size_t at, char32_t* point) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    size_t length = byte(0) < 0x80       ? 1
                    : byte(0) >> 5 == 6  ? 2
                    : byte(0) >> 4 == 14 ? 3
                    : byte(0) >> 3 == 30 ? 4
                                         : 0;
    if (length == 0 || at + length > text.size()) return 0;
    char32_t value = length == 1 ? byte(0) : byte(0) & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) {
        if (byte(i) >> 6 != 2) return 0;
        value = value << 6 | (byte(i) & 0x3f);
    }
    const char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < shortest[length] || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff)
        return 0;
    *point = value;
    return length;
}

bool shown_escaped(char32_t point, EscapeKind kind) {
    if (point < 0x20 || point == 0x7f || point == '\\' || (point >= 0x80 && point <= 0x9f))
        return true;
    if ((point >= 0x200b && point <= 0x200f) || (point >= 0x2028 && point <= 0x202e) ||
        (point >= 0x2066 && point <= 0x2069) || point == 0xfeff)
        return true;
    return kind == EscapeKind::name && (point == '(' || point == ')' || point == ',');
}

std::vector<Unit> escaped_units(const std::string& text, EscapeKind kind) {
    std::vector<Unit> units;
    for (size_t at = 0; at < text.size();) {
        char32_t point = 0;
        const size_t length = decode(text, at, &point);
        if (length > 0 && !shown_escaped(point, kind)) {
            units.push_back({length, text.substr(at, length)});
        } else {
            for (size_t i = 0; i < (length > 0 ? length : 1); ++i) {
                char hex[5];
                snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[at + i]));
                units.push_back({1, hex});
            }
        }
        at += length > 0 ? length : 1;
    }
    return units;
}

// The units that fit in room, whole and in order, as the escaper must
// write them; how much of the text they stand for.
std::string units_in(const std::vector<Unit>& units, size_t room, size_t* consumed) {
    std::string shown;
    *consumed = 0;
    for (const Unit& unit : units) {
        if (shown.size() + unit.shown.size() > room) break;
        shown += unit.shown;
        *consumed += unit.consumed;
    }
    return shown;
}

// Every piece the rules treat apart, each set at every position of a run of
// plain bytes, so that it falls at each place of an eight-byte word and of
// the room given.
const std::string special_pieces[] = {
    "\\",
    "\x1b",
    "\x7f",
    std::string("\0", 1),
    "\x1f",
    " ",
    "~",
    "(",
    ")",
    ",",
    "\xc2\x85",
    "\xc2\xa0",
    "\xc3\xa9",
    "\xe2\x80\x8b",
    "\xe2\x80\xae",
    "\xe2\x81\xa6",
    "\xef\xbb\xbf",
    "\xef\xbb\xbe",
    "\xe4\xb8\xad",
    "\xf0\x9f\x98\x80",
    "\x80",
    "\xff",
    "\xc3",
    "\xe4\xb8",
    "\xc0\xaf",
    "\xed\xa0\x80",
    "\xf4\x90\x80\x80",
};

void expect_escaper_matches_units(const std::string& text) {
    for (const EscapeKind kind : {EscapeKind::text, EscapeKind::name}) {
        const std::vector<Unit> units = escaped_units(text, kind);
        size_t whole_consumed = 0;
        const std::string whole = units_in(units, SIZE_MAX, &whole_consumed);
        SCOPED_TRACE(testing::PrintToString(text) + " as " + whole +
                     (kind == EscapeKind::name ? " (name)" : " (text)"));
        ASSERT_EQ(escaped_size(text.data(), text.size(), kind), whole.size());
        for (size_t room = 0; room <= whole.size() + 1; ++room) {
            std::string out(room, '?');
            size_t used = SIZE_MAX, consumed = 0;
            const size_t written =
                escape_some(text.data(), text.size(), out.data(), room, kind, &used);
            ASSERT_EQ(out.substr(0, written), units_in(units, room, &consumed)) << room;
            ASSERT_EQ(used, consumed) << room;
        }
        // As one line, cut with "..." where the whole does not fit; a C
        // string has no NUL within.
        if (kind == EscapeKind::name || text.find('\0') != std::string::npos) continue;
        for (size_t size = 4; size <= whole.size() + 2; ++size) {
            size_t consumed = 0;
            const std::string expected =
                whole.size() < size ? whole : units_in(units, size - 4, &consumed) + "...";
            std::string shown(size, '?');
            const size_t length = show_in_one_line(text.c_str(), shown.data(), size);
            ASSERT_EQ(length, expected.size()) << size;
            ASSERT_EQ(std::string(shown.c_str()), expected) << size;
        }
    }
}

TEST(Escape, EveryPieceAtEveryPlaceOfARunAsTheRulesSayCharacterByCharacter) {
    const std::string plain = "abcdefghijklmnopqrstuvwxyz-=_.:/0123456789";
    for (const std::string& piece : special_pieces) {
        for (size_t before = 0; before <= 17; ++before)
            for (const size_t after : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}}) {
                expect_escaper_matches_units(plain.substr(0, before) + piece +
                                             plain.substr(before, after));
                if (testing::Test::HasFatalFailure()) return;
            }
    }
}

TEST(Escape, RandomBytesAsTheRulesSayCharacterByCharacter) {
    std::mt19937 random(20261227);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const size_t pieces = random() % 8;
        for (size_t i = 0; i < pieces; ++i) {
            switch (random() % 3) {
                case 0:  // a run of printable ASCII, backslash and separators included
                    for (size_t n = random() % 20; n > 0; --n)
                        text += static_cast<char>(0x20 + random() % 0x5f);
                    break;
                case 1:
                    text += special_pieces[random() % std::size(special_pieces)];
                    break;
                default:
                    for (size_t n = random() % 4; n > 0; --n)
                        text += static_cast<char>(random() % 256);
            }
        }
        expect_escaper_matches_units(text);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(Escape, NeverSplitsACharacterOrAnEscape) {
    const struct {
        std::string text;
        size_t room;
        size_t used;
        std::string shown;
    } cases[] = {
        {"ab\xc3\xa9", 3, 2, "ab"},
        {"ab\xc3\xa9", 4, 4, "ab\xc3\xa9"},
        {"a\xe4\xb8\xad", 3, 1, "a"},
        {"a\xf0\x9f\x98\x80", 4, 1, "a"},
        {"a\x1b", 4, 1, "a"},
        {"a\x1b", 5, 2, "a\\x1b"},
        // Between the two escaped bytes of a C1 control.
        {"\xc2\x85", 7, 1, "\\xc2"},
        {"\xc2\x85", 3, 0, ""},
        // Within the escaped bytes of a format character.
        {"\xe2\x80\xae", 11, 2, "\\xe2\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " in " + std::to_string(c.room));
        std::string out(c.room, '?');
        size_t used = 99;
        const size_t written =
            escape_some(c.text.data(), c.text.size(), out.data(), c.room, EscapeKind::text, &used);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(out.substr(0, written), c.shown);
        EXPECT_LE(written, c.room);
    }
}

}  // namespace
