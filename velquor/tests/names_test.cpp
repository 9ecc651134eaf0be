#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/prctl.h>
#include <velquor.h>

#include <string>

namespace {

const char* const linux_names[] = {
    "cap_chown",
    "cap_dac_override",
    "cap_dac_read_search",
    "cap_fowner",
    "cap_fsetid",
    "cap_kill",
    "cap_setgid",
    "cap_setuid",
    "cap_setpcap",
    "cap_linux_immutable",
    "cap_net_bind_service",
    "cap_net_broadcast",
    "cap_net_admin",
    "cap_net_raw",
    "cap_ipc_lock",
    "cap_ipc_owner",
    "cap_sys_module",
    "cap_sys_rawio",
    "cap_sys_chroot",
    "cap_sys_ptrace",
    "cap_sys_pacct",
    "cap_sys_admin",
    "cap_sys_boot",
    "cap_sys_nice",
    "cap_sys_resource",
    "cap_sys_time",
    "cap_sys_tty_config",
    "cap_mknod",
    "cap_lease",
    "cap_audit_write",
    "cap_audit_control",
    "cap_setfcap",
    "cap_mac_override",
    "cap_mac_admin",
    "cap_syslog",
    "cap_wake_alarm",
    "cap_block_suspend",
    "cap_audit_read",
    "cap_perfmon",
    "cap_bpf",
    "cap_checkpoint_restore",
};

std::string name_of(cap_value_t c) {
    char* text = cap_to_name(c);
    std::string s = text != nullptr ? text : "<null>";
    cap_free(text);
    return s;
}

TEST(Names, EveryLinuxNameBothWays) {
    ASSERT_EQ(sizeof linux_names / sizeof linux_names[0], 41u);
    for (int c = 0; c <= 40; ++c) {
        EXPECT_EQ(name_of(c), linux_names[c]);
        cap_value_t got = -1;
        EXPECT_EQ(cap_from_name(linux_names[c], &got), 0) << linux_names[c];
        EXPECT_EQ(got, c);
        std::string upper = linux_names[c];
        for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        got = -1;
        EXPECT_EQ(cap_from_name(upper.c_str(), &got), 0) << upper;
        EXPECT_EQ(got, c);
    }
}

TEST(Names, UnnamedNumbersAreDecimal) {
    const struct {
        cap_value_t c;
        const char* text;
    } cases[] = {{41, "41"}, {63, "63"}, {64, "64"}, {-1, "-1"}, {2147483647, "2147483647"}};
    for (const auto& t : cases) EXPECT_EQ(name_of(t.c), t.text);
}

TEST(Names, StaticNameIsTheNameWithoutTheNumbers) {
    for (cap_value_t c = -1; c <= 64; ++c) {
        errno = EDOM;
        const char* name = cap_static_name(c);
        EXPECT_EQ(errno, EDOM) << c;
        if (c >= 0 && c <= 40) {
            ASSERT_NE(name, nullptr) << c;
            EXPECT_STREQ(name, linux_names[c]);
            EXPECT_EQ(cap_static_name(c), name) << "the same constant text again, " << c;
        } else {
            EXPECT_EQ(name, nullptr) << c << " has no name, only its number " << name_of(c);
        }
    }
}

TEST(Names, AcceptsNamesAndDecimalNumbers) {
    const struct {
        const char* text;
        cap_value_t c;
    } cases[] = {{"0", 0},        {"7", 7},
                 {"040", 40},     {"63", 63},
                 {"64", 64},      {"2147483647", 2147483647},
                 {"Cap_Kill", 5}, {"CAP_SYS_CHROOT", 18}};
    for (const auto& t : cases) {
        cap_value_t got = -1;
        EXPECT_EQ(cap_from_name(t.text, &got), 0) << t.text;
        EXPECT_EQ(got, t.c) << t.text;
    }
}

TEST(Names, RejectsMalformedNames) {
    const char* const cases[] = {"",           "-1",
                                 " 1",         "1 ",
                                 "+1",         "0x10",
                                 "2147483648", "99999999999999999999",
                                 "cap_nosuch", "cap_kill ",
                                 "all",        "cap_",
                                 "kill",       "cap_chown,cap_kill"};
    for (const char* text : cases) {
        cap_value_t got = 12345;
        EXPECT_NE(cap_from_name(text, &got), 0) << '"' << text << '"';
        EXPECT_EQ(got, 12345) << text;
    }
    cap_value_t got;
    EXPECT_NE(cap_from_name(nullptr, &got), 0);
}

TEST(Names, MaxBitsIsFirstNumberTheKernelRejects) {
    const int max = cap_max_bits();
    ASSERT_GT(max, 0);
    ASSERT_LE(max, 64);
    EXPECT_GE(prctl(PR_CAPBSET_READ, max - 1, 0, 0, 0), 0);
    if (max < 64) {
        errno = 0;
        EXPECT_LT(prctl(PR_CAPBSET_READ, max, 0, 0, 0), 0);
        EXPECT_EQ(errno, EINVAL);
    }
}

}  // namespace
