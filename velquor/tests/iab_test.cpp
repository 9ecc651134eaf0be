/*
 * Exercises the text form and the raw bits of the inheritable, ambient and bound vectors through
 * the library's public calls, on objects in memory that are never applied to the process. Fixed
 * tables pin down the canonical spelling, the refused inputs and what each prefix sets; a random
 * round trip then checks that printing and parsing agree. The helpers turn library texts into
 * std::string and release them, so the tests compare plain values.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <velquor.h>

#include <random>
#include <string>

#include "harness/support.h"

namespace {

// The text belongs to the library, so it is copied before cap_free releases it. A failed
// conversion shows as "<null>", distinct from the empty text of an empty tuple, and cap_free
// accepts the null.
std::string iab_text(cap_iab_t iab) {
    char* text = cap_iab_to_text(iab);
    std::string s = text != nullptr ? text : "<null>";
    cap_free(text);
    return s;
}

std::string iab_canonical(const char* input) {
    cap_iab_t iab = cap_iab_from_text(input);
    if (iab == nullptr) return "<null>";
    std::string s = iab_text(iab);
    cap_free(iab);
    return s;
}

TEST(IabText, CanonicalFormOfValidTexts) {
    // 102 digits, more than the 64-byte buffer in vq_parse_cap holds, with the value 13 only at
    // the end: length alone must not get a number refused.
    const std::string padded_number = "!" + std::string(100, '0') + "13";
    // The last named capability blocked, the first unnamed one inheritable.
    char* last = cap_to_name(first_unnamed_cap() - 1);
    // Appended a piece at a time: g++ -O3 misreads a chain of + on strings
    // as an overlapping copy.
    std::string last_and_unnamed = "!";
    last_and_unnamed += last;
    last_and_unnamed += ",%";
    last_and_unnamed += std::to_string(first_unnamed_cap());
    cap_free(last);
    // Canonical text is in order of capability number, in lower case, with a name wherever the
    // number has one. Entries for one capability merge: "%cap_kill,!cap_kill" becomes
    // "!%cap_kill", and ^ absorbs %. A bare name reads as %.
    const struct {
        const char* input;
        const char* canonical;
    } cases[] = {
        {"", ""},
        {"!cap_sys_resource", "!cap_sys_resource"},
        {"%cap_kill", "%cap_kill"},
        {"^cap_kill", "^cap_kill"},
        {"!%cap_kill", "!%cap_kill"},
        {"!^cap_kill", "!^cap_kill"},
        {"^CAP_KILL", "^cap_kill"},
        {"%5", "%cap_kill"},
        {"%0005", "%cap_kill"},
        {padded_number.c_str(), "!cap_net_raw"},
        {"!63", "!63"},
        {"^cap_kill,%cap_chown,!cap_net_raw", "%cap_chown,^cap_kill,!cap_net_raw"},
        {"%cap_kill,!cap_kill", "!%cap_kill"},
        {"%cap_kill,^cap_kill", "^cap_kill"},
        {last_and_unnamed.c_str(), last_and_unnamed.c_str()},
        {"cap_kill,!cap_chown", "!cap_chown,%cap_kill"},
    };
    for (const auto& t : cases)
        EXPECT_EQ(iab_canonical(t.input), t.canonical) << '"' << t.input << '"';
}

TEST(IabText, MalformedTextsAreRefused) {
    const std::string long_name = "%" + std::string(3000, 'x');
    // Covers empty entries, prefixes without a name, repeated or clashing prefixes, stray spaces
    // and signs, and numbers above 63, including one too large for an integer. A lone comma is
    // refused although the empty text is valid.
    const char* const cases[] = {
        ",",           "%",
        "!",           "^",
        "!%",          "!!cap_kill",
        "%%cap_kill",  "^^cap_kill",
        "%^cap_kill",  "^%cap_kill",
        "%!cap_kill",  "^!cap_kill",
        "!%^cap_kill", "!cap_kill,",
        ",!cap_kill",  "!cap_kill,,%cap_chown",
        "%64",         "%-1",
        "%cap_nosuch", " %cap_kill",
        "%cap_kill ",  "%all",
        "!cap_kill+e", "%99999999999999999999",
        "%cap_kill;",  long_name.c_str(),
    };
    for (const char* text : cases) {
        // Cleared for each text, so an EINVAL left by the previous one cannot satisfy the check
        // below.
        errno = 0;
        cap_iab_t iab = cap_iab_from_text(text);
        EXPECT_EQ(iab, nullptr) << '"' << text << '"';
        EXPECT_EQ(errno, EINVAL) << '"' << text << '"';
        // Does nothing for the expected null; it releases the tuple if a text was wrongly
        // accepted.
        cap_free(iab);
    }
    errno = 0;
    EXPECT_EQ(cap_iab_from_text(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(IabText, PrefixesSetTheirVectors) {
    // Capability 5 is cap_kill. The ^ prefix sets the inheritable bit along with the ambient one,
    // while ! touches the bound vector alone.
    const struct {
        const char* text;
        int inh, amb, bound;
    } cases[] = {
        {"%cap_kill", 1, 0, 0},  {"^cap_kill", 1, 1, 0},  {"!cap_kill", 0, 0, 1},
        {"!%cap_kill", 1, 0, 1}, {"!^cap_kill", 1, 1, 1}, {"cap_kill", 1, 0, 0},
        {"5", 1, 0, 0},
    };
    for (const auto& t : cases) {
        cap_iab_t iab = cap_iab_from_text(t.text);
        ASSERT_NE(iab, nullptr) << t.text;
        EXPECT_EQ(cap_iab_get_vector(iab, CAP_IAB_INH, 5), t.inh) << t.text;
        EXPECT_EQ(cap_iab_get_vector(iab, CAP_IAB_AMB, 5), t.amb) << t.text;
        EXPECT_EQ(cap_iab_get_vector(iab, CAP_IAB_BOUND, 5), t.bound) << t.text;
        for (int c = 0; c < 64; ++c) {
            if (c == 5) continue;
            // Or-ing the three answers catches a stray bit in any vector, and a refusal too, since
            // -1 or-ed with anything stays nonzero.
            EXPECT_EQ(cap_iab_get_vector(iab, CAP_IAB_INH, c) |
                          cap_iab_get_vector(iab, CAP_IAB_AMB, c) |
                          cap_iab_get_vector(iab, CAP_IAB_BOUND, c),
                      0)
                << t.text << " " << c;
        }
        cap_free(iab);
    }
}

TEST(IabVectors, RawBitsAndRefusals) {
    cap_iab_t iab = cap_iab_init();
    ASSERT_NE(iab, nullptr);
    EXPECT_EQ(iab_text(iab), "");
    // The vectors are raw masks: ambient alone does not imply inheritable.
    ASSERT_EQ(cap_iab_set_vector(iab, CAP_IAB_AMB, 63, CAP_SET), 0);
    EXPECT_EQ(cap_iab_get_vector(iab, CAP_IAB_AMB, 63), 1);
    EXPECT_EQ(cap_iab_get_vector(iab, CAP_IAB_INH, 63), 0);
    ASSERT_EQ(cap_iab_set_vector(iab, CAP_IAB_BOUND, 0, CAP_SET), 0);
    ASSERT_EQ(cap_iab_set_vector(iab, CAP_IAB_INH, 1, CAP_SET), 0);
    // 63 has no name and prints as a number. Its ambient bit prints as ^ even though its
    // inheritable bit is clear, so this text would not parse back to the same tuple.
    EXPECT_EQ(iab_text(iab), "!cap_chown,%cap_dac_override,^63");
    ASSERT_EQ(cap_iab_set_vector(iab, CAP_IAB_AMB, 63, CAP_CLEAR), 0);
    EXPECT_EQ(iab_text(iab), "!cap_chown,%cap_dac_override");

    // Vector numbers stay within what the enumeration can hold (0 to 7).
    const struct {
        int vec;
        cap_value_t cap;
    } bad[] = {{CAP_IAB_INH, -1}, {CAP_IAB_AMB, 64}, {0, 5}, {1, 5}, {5, 5}};
    for (const auto& t : bad) {
        const cap_iab_vector_t vec = static_cast<cap_iab_vector_t>(t.vec);
        errno = 0;
        EXPECT_EQ(cap_iab_set_vector(iab, vec, t.cap, CAP_SET), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(cap_iab_get_vector(iab, vec, t.cap), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // The refused calls above must have left the tuple as it was.
    EXPECT_EQ(iab_text(iab), "!cap_chown,%cap_dac_override");
    // A live object of another kind: its address is known to the library, so only the kind
    // recorded for it can get it refused.
    cap_t set = cap_init();
    EXPECT_EQ(cap_iab_to_text(reinterpret_cast<cap_iab_t>(set)), nullptr);
    EXPECT_EQ(cap_iab_get_vector(reinterpret_cast<cap_iab_t>(set), CAP_IAB_INH, 0), -1);
    cap_free(set);
    cap_free(iab);
}

// Every tuple whose ambient bits are inheritable survives text and back.
TEST(IabText, RandomTuplesRoundTrip) {
    // The fixed seed makes a failing round repeat on every run.
    std::mt19937_64 rng(7341);
    const cap_iab_vector_t vecs[3] = {CAP_IAB_INH, CAP_IAB_AMB, CAP_IAB_BOUND};
    for (int round = 0; round < 2000; ++round) {
        // Each "and" halves the chance of a bit: about 16 of 64 are inheritable, 8 ambient and 4
        // bound, so a tuple mixes absent, single and combined entries.
        const uint64_t sparse = rng() & rng();
        uint64_t masks[3] = {rng() & rng(), 0, rng() & rng() & sparse};
        // Ambient is kept within inheritable because ^ stands for both; a lone ambient bit would
        // come back with its inheritable bit set.
        masks[1] = masks[0] & rng();
        cap_iab_t iab = cap_iab_init();
        for (int v = 0; v < 3; ++v)
            for (int c = 0; c < 64; ++c)
                if ((masks[v] >> c) & 1) {
                    ASSERT_EQ(cap_iab_set_vector(iab, vecs[v], c, CAP_SET), 0);
                }
        const std::string text = iab_text(iab);
        cap_iab_t back = cap_iab_from_text(text.c_str());
        ASSERT_NE(back, nullptr) << text;
        // Clear bits are compared as well as set ones, so a bit gained on the way fails just like
        // a lost one.
        for (int v = 0; v < 3; ++v)
            for (int c = 0; c < 64; ++c)
                ASSERT_EQ(cap_iab_get_vector(back, vecs[v], c),
                          static_cast<int>((masks[v] >> c) & 1))
                    << text << " vector " << vecs[v] << " cap " << c;
        cap_free(back);
        cap_free(iab);
    }
}

}  // namespace
