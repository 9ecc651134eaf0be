// The one escaper for bytes from outside: control code points, invisible
// and direction-changing format characters, the backslash and bytes that
// are not valid UTF-8 become \xNN, each byte apart; printable UTF-8 stays; a
// report name also escapes the report's separators.
#include <ctype.h>

#include <optional>
#include <random>
#include <string>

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
