#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <velquor.h>

namespace {

TEST(Memory, FreeAcceptsOnlyWhatTheLibraryHandedOut) {
    EXPECT_EQ(cap_free(nullptr), 0);

    alignas(16) unsigned char zeros[64] = {};
    errno = 0;
    EXPECT_EQ(cap_free(zeros + 32), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(cap_free(zeros + 33), -1);
    EXPECT_EQ(errno, EINVAL);

    // A byte-for-byte copy of a live object, header included, is still not
    // something the library handed out.
    cap_t set = cap_init();
    ASSERT_NE(set, nullptr);
    alignas(16) unsigned char copy[64] = {};
    memcpy(copy, reinterpret_cast<unsigned char*>(set) - 16, 16 + 24);
    errno = 0;
    EXPECT_EQ(cap_free(copy + 16), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(cap_free(set), 0);

    char* text = cap_to_name(5);
    cap_iab_t iab = cap_iab_init();
    const char* argv[] = {"true", nullptr};
    cap_launch_t launcher = cap_new_launcher("/bin/true", argv, nullptr);
    EXPECT_EQ(cap_free(text), 0);
    EXPECT_EQ(cap_free(iab), 0);
    EXPECT_EQ(cap_free(launcher), 0);
}

TEST(Sets, FlagsAreIndependentAndExact) {
    cap_t set = cap_init();
    ASSERT_NE(set, nullptr);
    const cap_value_t caps[] = {0, 31, 32, 63};
    ASSERT_EQ(cap_set_flag(set, CAP_PERMITTED, 4, caps, CAP_SET), 0);
    ASSERT_EQ(cap_set_flag(set, CAP_INHERITABLE, 1, &caps[2], CAP_SET), 0);
    for (int c = 0; c < 64; ++c) {
        const bool listed = c == 0 || c == 31 || c == 32 || c == 63;
        cap_flag_value_t e, p, i;
        ASSERT_EQ(cap_get_flag(set, c, CAP_EFFECTIVE, &e), 0);
        ASSERT_EQ(cap_get_flag(set, c, CAP_PERMITTED, &p), 0);
        ASSERT_EQ(cap_get_flag(set, c, CAP_INHERITABLE, &i), 0);
        EXPECT_EQ(e, CAP_CLEAR) << c;
        EXPECT_EQ(p, listed ? CAP_SET : CAP_CLEAR) << c;
        EXPECT_EQ(i, c == 32 ? CAP_SET : CAP_CLEAR) << c;
    }

    cap_t copy = cap_dup(set);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(cap_compare(set, copy), 0);
    ASSERT_EQ(cap_set_flag(copy, CAP_PERMITTED, 1, &caps[3], CAP_CLEAR), 0);
    EXPECT_EQ(cap_compare(set, copy), 1);
    cap_flag_value_t v;
    ASSERT_EQ(cap_get_flag(set, 63, CAP_PERMITTED, &v), 0);
    EXPECT_EQ(v, CAP_SET) << "cap_dup shares storage with its source";

    ASSERT_EQ(cap_clear_flag(set, CAP_PERMITTED), 0);
    ASSERT_EQ(cap_get_flag(set, 0, CAP_PERMITTED, &v), 0);
    EXPECT_EQ(v, CAP_CLEAR);
    ASSERT_EQ(cap_get_flag(set, 32, CAP_INHERITABLE, &v), 0);
    EXPECT_EQ(v, CAP_SET);
    ASSERT_EQ(cap_clear(set), 0);
    cap_t empty = cap_init();
    EXPECT_EQ(cap_compare(set, empty), 0);
    cap_free(empty);
    cap_free(copy);
    cap_free(set);
}

TEST(Sets, OutOfRangeArgumentsAreRefusedAndChangeNothing) {
    cap_t set = cap_init();
    ASSERT_NE(set, nullptr);
    cap_t before = cap_dup(set);
    const cap_value_t mixed[] = {5, 64};
    const cap_value_t negative[] = {-1};
    const cap_value_t one[] = {5};
    struct {
        cap_flag_t flag;
        int n;
        const cap_value_t* caps;
        cap_flag_value_t value;
    } const cases[] = {
        {CAP_EFFECTIVE, 2, mixed, CAP_SET},
        {CAP_EFFECTIVE, 1, negative, CAP_SET},
        {static_cast<cap_flag_t>(3), 1, one, CAP_SET},
        {CAP_EFFECTIVE, -1, one, CAP_SET},
        {CAP_EFFECTIVE, 1, nullptr, CAP_SET},
    };
    for (const auto& t : cases) {
        errno = 0;
        EXPECT_EQ(cap_set_flag(set, t.flag, t.n, t.caps, t.value), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(cap_compare(set, before), 0);
    }
    cap_flag_value_t v;
    for (cap_value_t c : {-1, 64, 1000}) {
        errno = 0;
        EXPECT_EQ(cap_get_flag(set, c, CAP_EFFECTIVE, &v), -1) << c;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(cap_get_flag(set, 0, static_cast<cap_flag_t>(3), &v), -1);
    EXPECT_EQ(cap_get_flag(set, 0, CAP_EFFECTIVE, nullptr), -1);
    EXPECT_EQ(cap_clear_flag(set, static_cast<cap_flag_t>(3)), -1);
    EXPECT_EQ(cap_compare(set, nullptr), -1);
    EXPECT_EQ(cap_dup(nullptr), nullptr);
    EXPECT_EQ(cap_set_proc(nullptr), -1);
    cap_free(before);
    cap_free(set);
}

}  // namespace
