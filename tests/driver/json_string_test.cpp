// The one JSON string writer: RFC 8259 escapes for the quotation mark, the
// backslash and the controls, \uXXXX for the characters the terminal
// escaper hides, and U+FFFD for each byte that is no part of valid UTF-8.
#include <random>
#include <string>

#include "harness/harness.h"
#include "json.h"

namespace {

struct JsonCase {
    std::string text;
    std::string written;
    bool replaced;
};

const JsonCase json_cases[] = {
    {"", "", false},
    {"cap_net_raw /bin/true", "cap_net_raw /bin/true", false},
    {"say \"hi\"", "say \\\"hi\\\"", false},
    {"a\\b", "a\\\\b", false},
    // "\u0041" as six characters stays six characters: its backslash is escaped.
    {"\\u0041", "\\\\u0041", false},
    {std::string("a\0b", 3), "a\\u0000b", false},
    {"\n\r\t\x1b[31m\x7f", "\\u000a\\u000d\\u0009\\u001b[31m\\u007f", false},
    {"\xc2\x85\xc2\x9f", "\\u0085\\u009f", false},
    {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9", false},
    {"\xe2\x80\xa8|\xe2\x80\xa9", "\\u2028|\\u2029", false},
    {"\xe2\x80\xae\xe2\x81\xa6\xef\xbb\xbf", "\\u202e\\u2066\\ufeff", false},
    {"\xe4\xb8\xad\xf0\x9f\x98\x80", "\xe4\xb8\xad\xf0\x9f\x98\x80", false},
    // Malformed: each byte on its own is one replacement character.
    {"a\xff"
     "b",
     "a\\ufffdb", true},
    {"\xe4\xb8", "\\ufffd\\ufffd", true},
    {"\xc0\xaf", "\\ufffd\\ufffd", true},
    {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd", true},
    {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd", true},
    {"\xe4\xe4\xb8\xad", "\\ufffd\xe4\xb8\xad", true},
    // U+FFFD given as itself is a valid character: it stays, and nothing
    // was replaced.
    {"\xef\xbf\xbd", "\xef\xbf\xbd", false},
};

std::string write_whole(const std::string& text, size_t room, bool* replaced) {
    std::string written;
    *replaced = false;
    for (size_t done = 0; done < text.size();) {
        std::string piece(room, '?');
        size_t used = 0;
        const size_t length = json_escape_some(text.data() + done, text.size() - done, piece.data(),
                                               room, &used, replaced);
        if (used == 0) return written + "<no progress>";
        written += piece.substr(0, length);
        done += used;
    }
    return written;
}

TEST(JsonString, EscapesQuotesBackslashesControlsAndReplacesMalformedBytes) {
    for (const JsonCase& c : json_cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        bool replaced = false;
        EXPECT_EQ(write_whole(c.text, 4096, &replaced), c.written);
        EXPECT_EQ(replaced, c.replaced);
        // Into little room, piece by piece, never an escape or a character
        // split: the same form.
        for (size_t room = 6; room < 12; ++room)
            EXPECT_EQ(write_whole(c.text, room, &replaced), c.written) << room;
    }
}

// Reads the writer's escapes back (\" \\ \uXXXX, as a parser does) into
// UTF-8; an escape of another form, a raw control byte or a raw quote is
// not what the writer may write.
bool read_back(const std::string& written, std::string* text) {
    for (size_t at = 0; at < written.size(); ++at) {
        const auto byte = static_cast<unsigned char>(written[at]);
        if (byte < 0x20 || byte == '"' || byte == 0x7f) return false;
        if (byte != '\\') {
            *text += written[at];
            continue;
        }
        if (at + 1 < written.size() && (written[at + 1] == '"' || written[at + 1] == '\\')) {
            *text += written[++at];
            continue;
        }
        if (written.compare(at, 2, "\\u") != 0 || at + 6 > written.size()) return false;
        const unsigned code =
            static_cast<unsigned>(std::stoul(written.substr(at + 2, 4), nullptr, 16));
        if (code >= 0xd800 && code <= 0xdfff) return false;
        if (code < 0x80) {
            *text += static_cast<char>(code);
        } else if (code < 0x800) {
            *text += static_cast<char>(0xc0 | code >> 6);
            *text += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            *text += static_cast<char>(0xe0 | code >> 12);
            *text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            *text += static_cast<char>(0x80 | (code & 0x3f));
        }
        at += 5;
    }
    return true;
}

// Whatever the bytes, what is written reads back to them where they were
// valid UTF-8, and where they were not to the same text with each malformed
// byte replaced (so that writing that changes nothing but the escape).
TEST(JsonString, EveryTextReadsBackToItselfOrItsReplacement) {
    std::mt19937 random(20261226);
    const std::string tricky = "\\\"u00\x1b\xe2\x80\xa8\xae\xef\xbf\xbd\xc2\x85\xc3\xa9\xed\xa0";
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 24, '\0');
        for (char& byte : text)
            byte =
                random() % 2 ? static_cast<char>(random() % 256) : tricky[random() % tricky.size()];
        bool replaced = false;
        const std::string written = write_whole(text, 4096, &replaced);
        SCOPED_TRACE(testing::PrintToString(text) + " written as " + written);
        std::string back;
        ASSERT_TRUE(read_back(written, &back));
        if (!replaced) {
            ASSERT_EQ(back, text);
            continue;
        }
        // The replacement is written as the escape "\ufffd", a U+FFFD of
        // the text as itself; a parser reads both as the one character.
        std::string raw;
        for (size_t at = 0; at < written.size(); ++at) {
            if (written.compare(at, 6, "\\ufffd") == 0) {
                raw += "\xef\xbf\xbd";
                at += 5;
                continue;
            }
            if (written[at] == '\\') raw += written[at++];  // the escape's first two bytes
            raw += written[at];
        }
        bool again = false;
        ASSERT_EQ(write_whole(back, 4096, &again), raw);
        ASSERT_FALSE(again);
    }
}

}  // namespace
