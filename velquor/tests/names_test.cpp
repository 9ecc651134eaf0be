#include <errno.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <string.h>
#include <sys/prctl.h>
#include <velquor.h>

#include <string>

#include "harness/support.h"

namespace {

// The kernel's own numbering, from its header: each name is the macro's
// name in lower case.
#define KERNEL_CAP(macro) \
    { macro, #macro }
const struct {
    int number;
    const char* macro;
} kernel_caps[] = {
    KERNEL_CAP(CAP_CHOWN),
    KERNEL_CAP(CAP_DAC_OVERRIDE),
    KERNEL_CAP(CAP_DAC_READ_SEARCH),
    KERNEL_CAP(CAP_FOWNER),
    KERNEL_CAP(CAP_FSETID),
    KERNEL_CAP(CAP_KILL),
    KERNEL_CAP(CAP_SETGID),
    KERNEL_CAP(CAP_SETUID),
    KERNEL_CAP(CAP_SETPCAP),
    KERNEL_CAP(CAP_LINUX_IMMUTABLE),
    KERNEL_CAP(CAP_NET_BIND_SERVICE),
    KERNEL_CAP(CAP_NET_BROADCAST),
    KERNEL_CAP(CAP_NET_ADMIN),
    KERNEL_CAP(CAP_NET_RAW),
    KERNEL_CAP(CAP_IPC_LOCK),
    KERNEL_CAP(CAP_IPC_OWNER),
    KERNEL_CAP(CAP_SYS_MODULE),
    KERNEL_CAP(CAP_SYS_RAWIO),
    KERNEL_CAP(CAP_SYS_CHROOT),
    KERNEL_CAP(CAP_SYS_PTRACE),
    KERNEL_CAP(CAP_SYS_PACCT),
    KERNEL_CAP(CAP_SYS_ADMIN),
    KERNEL_CAP(CAP_SYS_BOOT),
    KERNEL_CAP(CAP_SYS_NICE),
    KERNEL_CAP(CAP_SYS_RESOURCE),
    KERNEL_CAP(CAP_SYS_TIME),
    KERNEL_CAP(CAP_SYS_TTY_CONFIG),
    KERNEL_CAP(CAP_MKNOD),
    KERNEL_CAP(CAP_LEASE),
    KERNEL_CAP(CAP_AUDIT_WRITE),
    KERNEL_CAP(CAP_AUDIT_CONTROL),
    KERNEL_CAP(CAP_SETFCAP),
    KERNEL_CAP(CAP_MAC_OVERRIDE),
    KERNEL_CAP(CAP_MAC_ADMIN),
    KERNEL_CAP(CAP_SYSLOG),
    KERNEL_CAP(CAP_WAKE_ALARM),
    KERNEL_CAP(CAP_BLOCK_SUSPEND),
    KERNEL_CAP(CAP_AUDIT_READ),
    KERNEL_CAP(CAP_PERFMON),
    KERNEL_CAP(CAP_BPF),
    KERNEL_CAP(CAP_CHECKPOINT_RESTORE),
};
#undef KERNEL_CAP

std::string lower_case(const char* text) {
    std::string s = text;
    for (char& ch : s) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return s;
}

std::string name_of(cap_value_t c) {
    char* text = cap_to_name(c);
    std::string s = text != nullptr ? text : "<null>";
    cap_free(text);
    return s;
}

// Every capability of the kernel header this was built against has its
// name, both ways, and the library names nothing past the header's last.
TEST(Names, EveryLinuxNameBothWays) {
    for (const auto& k : kernel_caps) {
        const std::string name = lower_case(k.macro);
        EXPECT_EQ(name_of(k.number), name);
        cap_value_t got = -1;
        EXPECT_EQ(cap_from_name(name.c_str(), &got), 0) << name;
        EXPECT_EQ(got, k.number);
        got = -1;
        EXPECT_EQ(cap_from_name(k.macro, &got), 0) << k.macro;
        EXPECT_EQ(got, k.number);
    }
    EXPECT_EQ(first_unnamed_cap(), CAP_LAST_CAP + 1);
}

TEST(Names, UnnamedNumbersAreDecimal) {
    const struct {
        cap_value_t c;
        std::string text;
    } cases[] = {{first_unnamed_cap(), std::to_string(first_unnamed_cap())},
                 {63, "63"},
                 {64, "64"},
                 {-1, "-1"},
                 {2147483647, "2147483647"}};
    for (const auto& t : cases) EXPECT_EQ(name_of(t.c), t.text);
}

// The constant names are cap_to_name's names, without its numbers.
TEST(Names, StaticNameIsTheNameWithoutTheNumbers) {
    for (cap_value_t c = -1; c <= 64; ++c) {
        errno = EDOM;
        const char* name = cap_static_name(c);
        EXPECT_EQ(errno, EDOM) << c;
        const std::string given = name_of(c);
        if (c >= 0 && c < first_unnamed_cap()) {
            ASSERT_NE(name, nullptr) << c;
            EXPECT_EQ(name, given);
            EXPECT_EQ(cap_static_name(c), name) << "the same constant text again, " << c;
        } else {
            EXPECT_EQ(name, nullptr) << c << " has only its number, " << given;
        }
    }
}

TEST(Names, AcceptsNamesAndDecimalNumbers) {
    const struct {
        const char* text;
        cap_value_t c;
    } cases[] = {{"0", 0},
                 {"7", 7},
                 {"040", 40},
                 {"63", 63},
                 {"64", 64},
                 {"2147483647", 2147483647},
                 {"Cap_Kill", 5},
                 {"CAP_SYS_CHROOT", 18},
                 {"cAP_kILL", 5},
                 {"cap_bPf", 39},
                 {"CAP_CHECKPOINT_RESTORE", 40},
                 {"Cap_Net_Bind_Service", 10},
                 {"cap_net_bRoadcast", 11}};
    for (const auto& t : cases) {
        cap_value_t got = -1;
        EXPECT_EQ(cap_from_name(t.text, &got), 0) << t.text;
        EXPECT_EQ(got, t.c) << t.text;
    }
}

TEST(Names, RejectsMalformedNames) {
    const char* const cases[] = {
        "", "-1", " 1", "1 ", "+1", "0x10", "2147483648", "99999999999999999999", "cap_nosuch",
        "cap_kill ", "all", "cap_", "kill", "cap_chown,cap_kill",
        // a byte that folds onto the table's only
        // under a careless fold, or not at all
        "cap\x7fkill", "CAP\x7fKILL", "cap?kill", "cap_k\xc9ll", "cap_kil", "cap_killl", "cap_bp",
        "cap_checkpoint_restorex", "cap_net_bind_servicE_", "cap_kill\t"};
    for (const char* text : cases) {
        cap_value_t got = 12345;
        EXPECT_NE(cap_from_name(text, &got), 0) << '"' << text << '"';
        EXPECT_EQ(got, 12345) << text;
    }
    cap_value_t got;
    EXPECT_NE(cap_from_name(nullptr, &got), 0);
}

// A name is read whole: with any one byte of it changed (to another
// letter or to the underscore), in any case, a text is the name of the
// capability it then spells or of none, wherever the byte lies.
TEST(Names, EveryByteOfANameCounts) {
    for (const auto& k : kernel_caps) {
        const std::string name = lower_case(k.macro);
        for (size_t at = 0; at < name.size(); ++at) {
            for (const char other : {'a', 'x', '_', 'E'}) {
                std::string changed = name;
                if (changed[at] == other ||
                    lower_case(std::string(1, other).c_str())[0] == changed[at])
                    continue;
                changed[at] = other;
                cap_value_t got = 12345;
                const int result = cap_from_name(changed.c_str(), &got);
                if (result != 0) {
                    EXPECT_EQ(got, 12345) << changed;
                    continue;
                }
                EXPECT_EQ(name_of(got), lower_case(changed.c_str()))
                    << changed << " read as " << got;
            }
        }
    }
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
