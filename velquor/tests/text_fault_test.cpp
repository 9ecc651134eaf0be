// Where a refused text departs from its grammar, as the readers of
// cap_from_text and cap_iab_from_text find it: the kind, the bytes, and
// the clause or entry around them.
#include <errno.h>
#include <gtest/gtest.h>
#include <velquor.h>

#include <string>

namespace {

struct FaultCase {
    std::string text;
    cap_text_fault_t kind;
    std::string token;  // text[at, at + length)
    std::string part;   // text[part_at, part_at + part_length)
};

void expect_fault(const FaultCase& c, int iab) {
    SCOPED_TRACE("text [" + c.text + "]");
    cap_text_fault fault = {CAP_TEXT_NAME, 99, 99, 99, 99};
    ASSERT_EQ(cap_find_text_fault(c.text.c_str(), iab, &fault), 0);
    EXPECT_EQ(fault.kind, c.kind);
    ASSERT_LE(fault.at + fault.length, c.text.size());
    ASSERT_LE(fault.part_at + fault.part_length, c.text.size());
    EXPECT_EQ(c.text.substr(fault.at, fault.length), c.token);
    EXPECT_EQ(c.text.substr(fault.part_at, fault.part_length), c.part);
    // The finder reads as the library's own reader does.
    void* read = iab ? static_cast<void*>(cap_iab_from_text(c.text.c_str()))
                     : static_cast<void*>(cap_from_text(c.text.c_str()));
    EXPECT_EQ(read != nullptr, c.kind == CAP_TEXT_READS);
    cap_free(read);
}

TEST(TextFault, SetTextDepartsWhereTheReaderStops) {
    const std::string long_name(300, 'x');
    const FaultCase cases[] = {
        {"cap_chown+ep", CAP_TEXT_READS, "", ""},
        {"", CAP_TEXT_READS, "", ""},
        {"=", CAP_TEXT_READS, "", ""},
        // A name, in the list of the clause that holds it.
        {"net_raw+ep", CAP_TEXT_NAME, "net_raw", "net_raw+ep"},
        {"cap_kill=p cap_chown,net_raw+ep", CAP_TEXT_NAME, "net_raw", "cap_chown,net_raw+ep"},
        {"cap_chown;+ep", CAP_TEXT_NAME, "cap_chown;", "cap_chown;+ep"},
        {"all,cap_kill+e", CAP_TEXT_NAME, "all", "all,cap_kill+e"},
        {long_name + "+p", CAP_TEXT_NAME, long_name, long_name + "+p"},
        // Numbers: above 63, and beyond any int.
        {"64+p", CAP_TEXT_NUMBER, "64", "64+p"},
        {"cap_kill,99999999999+p", CAP_TEXT_NUMBER, "99999999999", "cap_kill,99999999999+p"},
        // Empty items of a list.
        {"cap_chown,,cap_kill+p", CAP_TEXT_EMPTY_NAME, "", "cap_chown,,cap_kill+p"},
        {",cap_kill+p", CAP_TEXT_EMPTY_NAME, "", ",cap_kill+p"},
        // No list before "+" or "-"; only "=" stands alone.
        {"+ep", CAP_TEXT_NO_LIST, "+", "+ep"},
        {"cap_kill=p -e", CAP_TEXT_NO_LIST, "-", "-e"},
        // No operator: the clause ends, or another clause begins.
        {"cap_chown", CAP_TEXT_NO_OPERATOR, "cap_chown", "cap_chown"},
        {"cap_chown cap_kill+p", CAP_TEXT_NO_OPERATOR, "cap_chown", "cap_chown"},
        {"net_raw", CAP_TEXT_NO_OPERATOR, "net_raw", "net_raw"},
        // An operator with no flag.
        {"cap_chown+", CAP_TEXT_NO_FLAG, "+", "cap_chown+"},
        {"cap_chown+-e", CAP_TEXT_NO_FLAG, "+", "cap_chown+-e"},
        {"cap_chown- cap_kill+p", CAP_TEXT_NO_FLAG, "-", "cap_chown-"},
        // A character where a flag or the clause's end belongs.
        {"cap_chown+x", CAP_TEXT_FLAG, "x", "cap_chown+x"},
        {"cap_chown+EP", CAP_TEXT_FLAG, "E", "cap_chown+EP"},
        {"cap_chown=x", CAP_TEXT_FLAG, "x", "cap_chown=x"},
        {"cap_chown+ex\tcap_kill+p", CAP_TEXT_FLAG, "x", "cap_chown+ex"},
        {"cap_chown+e,cap_kill+p", CAP_TEXT_FLAG, ",", "cap_chown+e,cap_kill+p"},
        // A whole character, however many bytes it has; a stray byte alone.
        {"cap_chown+\xc3\xa9p", CAP_TEXT_FLAG, "\xc3\xa9", "cap_chown+\xc3\xa9p"},
        {"cap_chown+\xe2\x80\xaep", CAP_TEXT_FLAG, "\xe2\x80\xae", "cap_chown+\xe2\x80\xaep"},
        {"cap_chown+\x80p", CAP_TEXT_FLAG, "\x80", "cap_chown+\x80p"},
        {"cap_chown+\xc3", CAP_TEXT_FLAG, "\xc3", "cap_chown+\xc3"},
        {"cap_chown+\x1b[31m", CAP_TEXT_FLAG, "\x1b", "cap_chown+\x1b[31m"},
    };
    for (const FaultCase& c : cases) expect_fault(c, 0);
}

TEST(TextFault, IabTextDepartsWhereTheReaderStops) {
    const FaultCase cases[] = {
        {"!cap_chown,^cap_kill", CAP_TEXT_READS, "", ""},
        {"", CAP_TEXT_READS, "", ""},
        {"net_raw", CAP_TEXT_NAME, "net_raw", "net_raw"},
        {"cap_kill,^net_raw", CAP_TEXT_NAME, "net_raw", "^net_raw"},
        {"cap_chown+ep", CAP_TEXT_NAME, "cap_chown+ep", "cap_chown+ep"},
        {"cap_chown cap_kill", CAP_TEXT_NAME, "cap_chown cap_kill", "cap_chown cap_kill"},
        {"%64", CAP_TEXT_NUMBER, "64", "%64"},
        // Empty entries, and a prefix with no name.
        {"cap_chown,,cap_kill", CAP_TEXT_EMPTY_NAME, "", ""},
        {"cap_chown,", CAP_TEXT_EMPTY_NAME, "", ""},
        {",", CAP_TEXT_EMPTY_NAME, "", ""},
        {"cap_kill,!", CAP_TEXT_EMPTY_NAME, "", "!"},
        // A prefix out of place: repeated, "%" with "^", "!" after another.
        {"!!cap_chown", CAP_TEXT_PREFIX, "!", "!!cap_chown"},
        {"cap_kill,%^cap_chown", CAP_TEXT_PREFIX, "^", "%^cap_chown"},
        {"^%cap_chown", CAP_TEXT_PREFIX, "%", "^%cap_chown"},
        {"%!cap_chown", CAP_TEXT_PREFIX, "!", "%!cap_chown"},
        {"!^^cap_chown", CAP_TEXT_PREFIX, "^", "!^^cap_chown"},
    };
    for (const FaultCase& c : cases) expect_fault(c, 1);
}

TEST(TextFault, RefusesWhatItCannotRead) {
    cap_text_fault fault;
    errno = 0;
    EXPECT_EQ(cap_find_text_fault(nullptr, 0, &fault), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(cap_find_text_fault("cap_chown+p", 1, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
