#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <velquor.h>

#include <random>
#include <string>

#include "child.h"

namespace {

std::string text_of(cap_t set) {
    char* text = cap_to_text(set, nullptr);
    std::string s = text != nullptr ? text : "<null>";
    cap_free(text);
    return s;
}

std::string canonical(const char* input) {
    cap_t set = cap_from_text(input);
    if (set == nullptr) return "<null>";
    std::string s = text_of(set);
    cap_free(set);
    return s;
}

// Comma-joined names of capabilities from..to-1.
std::string names(int from, int to) {
    std::string s;
    for (int c = from; c < to; ++c) {
        char* name = cap_to_name(c);
        if (!s.empty()) s += ',';
        s += name;
        cap_free(name);
    }
    return s;
}

void raise(cap_t set, cap_flag_t flag, int cap) {
    ASSERT_EQ(cap_set_flag(set, flag, 1, &cap, CAP_SET), 0) << cap;
}

TEST(SetText, CanonicalFormOfValidTexts) {
    ASSERT_GT(cap_max_bits(), 24) << "the cases name cap_sys_resource";
    const std::string padded_number = std::string(100, '0') + "1+e";
    const struct {
        const char* input;
        const char* canonical;
    } cases[] = {
        {"", "="},
        {" \t\n ", "="},
        {"=", "="},
        {"cap_net_raw+ep", "cap_net_raw+ep"},
        {"CAP_NET_RAW+pe", "cap_net_raw+ep"},
        {"13+ep", "cap_net_raw+ep"},
        {"0013,00+ep", "cap_chown,cap_net_raw+ep"},
        {padded_number.c_str(), "cap_dac_override+e"},
        {"cap_kill+p-e", "cap_kill+p"},
        {"cap_kill+e-e", "="},
        {"cap_kill=eip cap_kill-ip", "cap_kill+e"},
        {"cap_kill=", "="},
        {"cap_kill=ep cap_kill=", "="},
        {"cap_kill+eee", "cap_kill+e"},
        {"cap_setpcap=p+e-p", "cap_setpcap+e"},
        {"cap_kill+e=i", "cap_kill+i"},
        {"cap_chown,cap_kill+e cap_chown+p", "cap_chown+ep cap_kill+e"},
        {"cap_kill,cap_chown+i", "cap_chown,cap_kill+i"},
        {"  cap_kill+e\t cap_chown+e ", "cap_chown,cap_kill+e"},
        {"cap_kill=ei cap_chown=p", "cap_chown+p cap_kill+ei"},
        {"=ep", "=ep"},
        {"all=ep", "=ep"},
        {"ALL+pie", "=eip"},
        {"=e+p", "=ep"},
        {"=p all-p", "="},
        {"= cap_kill+e", "cap_kill+e"},
        {"=ep cap_kill=i", "=ep cap_kill+i-ep"},
        {"all=ep cap_sys_resource-ep", "=ep cap_sys_resource-ep"},
        {"=ep cap_sys_resource=", "=ep cap_sys_resource-ep"},
        {"=eip cap_kill-i cap_chown-i", "=eip cap_chown,cap_kill-i"},
        {"=eip cap_kill-i cap_chown-p cap_fowner-i", "=eip cap_chown-p cap_fowner,cap_kill-i"},
        {"63+e", "63+e"},
        {"=ep 63+i", "=ep 63+i"},
        {"63+e cap_kill=p", "cap_kill+p 63+e"},
    };
    for (const auto& t : cases) EXPECT_EQ(canonical(t.input), t.canonical) << '"' << t.input << '"';
}

TEST(SetText, MalformedTextsAreRefused) {
    const std::string long_name = std::string(5000, 'a') + "+e";
    const std::string long_number = std::string(300, '9') + "+e";
    const char* const cases[] = {
        "+e",
        "-e",
        "+",
        "-",
        "=+",
        "e",
        "all",
        "cap_kill",
        "cap_kill+",
        "cap_kill-",
        "cap_kill=e+",
        "cap_kill+e-",
        "cap_kill+x",
        "cap_kill+E",
        "cap_kill+ex",
        "cap_kill++e",
        "cap_kill+e,",
        "cap_kill,+e",
        ",cap_kill+e",
        "cap_kill,,cap_chown+e",
        "64+e",
        "2147483648+e",
        "99999999999999999999+e",
        "-1+e",
        "0x1+e",
        "cap_nosuch+e",
        "all,cap_kill+e",
        "cap_kill,all+e",
        "cap_kill +e",
        "cap kill+e",
        "cap_kill+e x",
        "cap_kill+e;",
        "cap_kill=e\x01",
        "=ep\xff",
        "cap_kill+e cap_chown",
        "\"cap_kill\"+e",
        long_name.c_str(),
        long_number.c_str(),
    };
    for (const char* text : cases) {
        errno = 0;
        cap_t set = cap_from_text(text);
        EXPECT_EQ(set, nullptr) << '"' << text << '"';
        EXPECT_EQ(errno, EINVAL) << '"' << text << '"';
        cap_free(set);
    }
    errno = 0;
    EXPECT_EQ(cap_from_text(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(SetText, AllMeansEveryCapabilityTheKernelSupports) {
    const int max = cap_max_bits();
    cap_t set = cap_from_text("all+i");
    ASSERT_NE(set, nullptr);
    for (int c = 0; c < 64; ++c) {
        cap_flag_value_t v;
        ASSERT_EQ(cap_get_flag(set, c, CAP_INHERITABLE, &v), 0);
        EXPECT_EQ(v, c < max ? CAP_SET : CAP_CLEAR) << c;
    }
    cap_free(set);
}

TEST(SetText, HandBuiltExamples) {
    const int max = cap_max_bits();
    ASSERT_GT(max, 24);
    cap_t set = cap_init();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(text_of(set), "=");

    raise(set, CAP_EFFECTIVE, 13);
    raise(set, CAP_PERMITTED, 13);
    EXPECT_EQ(text_of(set), "cap_net_raw+ep");

    ASSERT_EQ(cap_clear(set), 0);
    for (int c = 0; c < max; ++c) {
        if (c == 24) continue;
        raise(set, CAP_EFFECTIVE, c);
        raise(set, CAP_PERMITTED, c);
    }
    EXPECT_EQ(text_of(set), "=ep cap_sys_resource-ep");
    raise(set, CAP_EFFECTIVE, 24);
    raise(set, CAP_PERMITTED, 24);
    EXPECT_EQ(text_of(set), "=ep");

    ssize_t length = -1;
    char* text = cap_to_text(set, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 3);
    cap_free(text);
    cap_free(set);
}

// Combinations tied for the most capabilities: the empty one wins when it
// is tied, otherwise the one of the lowest-numbered capability.
TEST(SetText, BaseCombinationTies) {
    const int max = cap_max_bits();
    ASSERT_GE(max, 12);
    const int x = max / 3 + 1;  // two groups of x, the rest (fewer) a third

    cap_t set = cap_init();
    for (int c = 0; c < x; ++c) raise(set, CAP_PERMITTED, c);
    for (int c = 2 * x; c < max; ++c) raise(set, CAP_EFFECTIVE, c);
    EXPECT_EQ(text_of(set), names(0, x) + "+p " + names(2 * x, max) + "+e");

    ASSERT_EQ(cap_clear(set), 0);
    for (int c = 0; c < x; ++c) raise(set, CAP_PERMITTED, c);
    for (int c = x; c < 2 * x; ++c) raise(set, CAP_EFFECTIVE, c);
    EXPECT_EQ(text_of(set), "=p " + names(x, 2 * x) + "+e-p " + names(2 * x, max) + "-p");
    cap_free(set);
}

TEST(SetText, HighBitsAreWrittenByNumberAfterTheRest) {
    const int max = cap_max_bits();
    VQ_REQUIRE(max < 63, "needs a kernel that lacks capabilities 62 and 63");
    cap_t set = cap_init();
    raise(set, CAP_INHERITABLE, 63);
    raise(set, CAP_EFFECTIVE, max);
    raise(set, CAP_PERMITTED, max);
    raise(set, CAP_PERMITTED, 0);
    const std::string text = text_of(set);
    EXPECT_EQ(text, "cap_chown+p " + std::to_string(max) + "+ep 63+i");
    cap_t back = cap_from_text(text.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(cap_compare(set, back), 0);
    cap_free(back);
    cap_free(set);
}

// Every set prints to a text that parses back to the same set and prints
// the same again.
TEST(SetText, RandomSetsRoundTrip) {
    const int max = cap_max_bits();
    const uint64_t low = max >= 64 ? ~uint64_t{0} : (uint64_t{1} << max) - 1;
    std::mt19937_64 rng(20240917);
    const cap_flag_t flags[3] = {CAP_EFFECTIVE, CAP_PERMITTED, CAP_INHERITABLE};
    for (int round = 0; round < 3000; ++round) {
        // Most capabilities share one combination, as in real processes, so
        // every base and many ties turn up.
        const unsigned dominant = rng() % 8;
        const unsigned spread = rng() % 101;
        uint64_t mask[3] = {};
        for (int c = 0; c < 64; ++c) {
            const unsigned k = rng() % 100 < spread ? static_cast<unsigned>(rng() % 8) : dominant;
            for (int f = 0; f < 3; ++f)
                if ((k >> f) & 1) mask[f] |= uint64_t{1} << c;
        }
        // A quarter of the rounds also hold bits the kernel does not know.
        const uint64_t keep = round % 4 == 0 ? ~uint64_t{0} : low;
        cap_t set = cap_init();
        for (int f = 0; f < 3; ++f)
            for (int c = 0; c < 64; ++c)
                if ((mask[f] & keep) >> c & 1) raise(set, flags[f], c);
        const std::string text = text_of(set);
        cap_t back = cap_from_text(text.c_str());
        ASSERT_NE(back, nullptr) << text;
        ASSERT_EQ(cap_compare(set, back), 0) << text;
        ASSERT_EQ(text_of(back), text);
        cap_free(back);
        cap_free(set);
    }
}

TEST(SetText, RefusesWhatIsNotASet) {
    EXPECT_EQ(cap_to_text(nullptr, nullptr), nullptr);
    cap_iab_t iab = cap_iab_init();
    errno = 0;
    EXPECT_EQ(cap_to_text(reinterpret_cast<cap_t>(iab), nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    cap_free(iab);
}

}  // namespace
