// Kernel reads that a caller's seccomp filter refuses: only EINVAL says
// where the capabilities end; any other refusal is a failure, never an
// empty vector.  Each case loads its filter in a forked child.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <velquor.h>

#include <string>

#include "child.h"

namespace {

constexpr cap_value_t setpcap_cap = 8;
constexpr cap_value_t net_raw_cap = 13;

// qemu-user does not load seccomp filters into the program it runs.
#ifdef VQ_EMULATED
#define VQ_REQUIRE_SECCOMP() GTEST_SKIP() << "not applicable under emulation: no seccomp filters"
#else
#define VQ_REQUIRE_SECCOMP() \
    do {                     \
    } while (0)
#endif

void require_root_with(uint64_t caps) {
    const std::string status = self_status();
    const uint64_t have = status_mask(status, "CapPrm") & status_mask(status, "CapBnd");
    if (geteuid() != 0 || (have & caps) != caps)
        KELRUN_SKIP("needs root with capabilities " << std::hex << caps);
}

#define REQUIRE_ROOT_WITH(caps)                       \
    do {                                              \
        require_root_with(caps);                      \
        if (HasFatalFailure() || IsSkipped()) return; \
    } while (0)

// In the child: every prctl whose option is OPTION fails with ERROR.
bool fail_prctl_option(unsigned option, int error) {
    const sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, option, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]),
                          const_cast<sock_filter*>(code)};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// In the child: /proc/sys/kernel/cap_last_cap reads as empty from now on.
bool hide_cap_last_cap() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("/dev/null", "/proc/sys/kernel/cap_last_cap", nullptr, MS_BIND, nullptr) == 0;
}

// In the child: /proc/sys/kernel/cap_last_cap reads as TEXT from now on.
bool forge_cap_last_cap(const char* text) {
    char path[] = "/tmp/velquor-last-cap-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    const ssize_t length = static_cast<ssize_t>(strlen(text));
    const bool written = write(fd, text, static_cast<size_t>(length)) == length;
    close(fd);
    const bool forged =
        written && unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount(path, "/proc/sys/kernel/cap_last_cap", nullptr, MS_BIND, nullptr) == 0;
    unlink(path);
    return forged;
}

int kernel_count() {
    FILE* file = fopen("/proc/sys/kernel/cap_last_cap", "r");
    int last = -1;
    if (file != nullptr) {
        if (fscanf(file, "%d", &last) != 1) last = -1;
        fclose(file);
    }
    return last + 1;
}

struct refusal {
    unsigned option;
    int error;
};
constexpr refusal refusals[] = {
    {PR_CAPBSET_READ, EPERM},
    {PR_CAPBSET_READ, ENOSYS},
    {PR_CAP_AMBIENT, EPERM},
    {PR_CAP_AMBIENT, ENOSYS},
};

std::string trace(const refusal& r) {
    return "prctl option " + std::to_string(r.option) + " fails with " + strerror(r.error);
}

// The count is a fact of the running kernel: once learned it still
// answers when neither /proc nor the probe would.
TEST(Refusals, CapabilityCountIsLearnedOncePerProcess) {
    REQUIRE_ROOT_WITH(0);
    VQ_REQUIRE_SECCOMP();
    const int count = kernel_count();
    ASSERT_GT(count, 0);
    EXPECT_CHILD([count] {
        CHILD_CHECK_EQ(cap_max_bits(), count);
        CHILD_CHECK(hide_cap_last_cap());
        CHILD_CHECK(fail_prctl_option(PR_CAPBSET_READ, EPERM));
        errno = 0;
        CHILD_CHECK_EQ(cap_max_bits(), count);
        CHILD_CHECK_EQ(errno, 0);
        return 0;
    });
}

// The file is a hint: a count the bounding probe does not confirm is not
// the count, and a refused probe is a failure even where the file reads.
TEST(Refusals, CapabilityCountIsTheKernelsNotTheFilesAtItsPath) {
    REQUIRE_ROOT_WITH(0);
    const int count = kernel_count();
    ASSERT_GT(count, 8);
    for (const char* forged : {"7\n", "63\n", "0\n", "40000\n"}) {
        SCOPED_TRACE(forged);
        EXPECT_CHILD([forged, count] {
            CHILD_CHECK(forge_cap_last_cap(forged));
            errno = 0;
            CHILD_CHECK_EQ(cap_max_bits(), count);
            CHILD_CHECK_EQ(errno, 0);
            return 0;
        });
    }
}

TEST(Refusals, RefusedProbeIsNoCountThoughTheFileReads) {
    REQUIRE_ROOT_WITH(0);
    VQ_REQUIRE_SECCOMP();
    for (const int error : {EPERM, ENOSYS}) {
        SCOPED_TRACE(strerror(error));
        EXPECT_CHILD([error] {
            CHILD_CHECK(fail_prctl_option(PR_CAPBSET_READ, error));
            errno = 0;
            CHILD_CHECK_EQ(cap_max_bits(), -1);
            CHILD_CHECK_EQ(errno, error);
            return 0;
        });
    }
}

TEST(Refusals, RefusedVectorReadIsNoIabTuple) {
    REQUIRE_ROOT_WITH(0);
    VQ_REQUIRE_SECCOMP();
    for (const refusal& r : refusals) {
        SCOPED_TRACE(trace(r));
        EXPECT_CHILD([r] {
            CHILD_CHECK(cap_max_bits() > 0);
            CHILD_CHECK(fail_prctl_option(r.option, r.error));
            errno = 0;
            CHILD_CHECK(cap_iab_get_proc() == nullptr);
            CHILD_CHECK_EQ(errno, r.error);
            return 0;
        });
    }
}

// Blocking a capability that may still be in the vector cannot be
// skipped on a read that was refused.
TEST(Refusals, IabSetProcFailsWhenTheBoundingReadIsRefused) {
    REQUIRE_ROOT_WITH(bit(setpcap_cap) | bit(net_raw_cap));
    VQ_REQUIRE_SECCOMP();
    for (const int error : {EPERM, ENOSYS}) {
        SCOPED_TRACE(strerror(error));
        EXPECT_CHILD([error] {
            cap_iab_t iab = cap_iab_from_text("!cap_net_raw");
            CHILD_CHECK(iab != nullptr);
            CHILD_CHECK(cap_max_bits() > 0);
            CHILD_CHECK(fail_prctl_option(PR_CAPBSET_READ, error));
            errno = 0;
            CHILD_CHECK_EQ(cap_iab_set_proc(iab), -1);
            CHILD_CHECK_EQ(errno, error);
            CHILD_CHECK((self_mask("CapBnd") & bit(net_raw_cap)) != 0);
            cap_free(iab);
            return 0;
        });
    }
}

// MIXED is the answer for a state that cannot be read: a NOPRIV process
// whose bounding vector cannot be read is not shown to be NOPRIV.
TEST(Refusals, ModeOfAnUnreadableStateIsMixed) {
    REQUIRE_ROOT_WITH(bit(setpcap_cap));
    VQ_REQUIRE_SECCOMP();
    for (const refusal& r : refusals) {
        SCOPED_TRACE(trace(r));
        EXPECT_CHILD([r] {
            CHILD_CHECK(cap_set_mode(CAP_MODE_NOPRIV) == 0);
            CHILD_CHECK_EQ(static_cast<int>(cap_get_mode()), static_cast<int>(CAP_MODE_NOPRIV));
            CHILD_CHECK(fail_prctl_option(r.option, r.error));
            CHILD_CHECK_EQ(static_cast<int>(cap_get_mode()), static_cast<int>(CAP_MODE_MIXED));
            return 0;
        });
    }
}

TEST(Refusals, NoprivFailsWhenItCannotEmptyTheBoundingVector) {
    REQUIRE_ROOT_WITH(bit(setpcap_cap));
    VQ_REQUIRE_SECCOMP();
    for (const unsigned option : {PR_CAPBSET_READ, PR_CAPBSET_DROP}) {
        SCOPED_TRACE(option);
        EXPECT_CHILD([option] {
            const uint64_t bounding = self_mask("CapBnd");
            CHILD_CHECK(cap_max_bits() > 0);
            CHILD_CHECK(fail_prctl_option(option, EPERM));
            errno = 0;
            CHILD_CHECK_EQ(cap_set_mode(CAP_MODE_NOPRIV), -1);
            CHILD_CHECK_EQ(errno, EPERM);
            CHILD_CHECK_EQ(self_mask("CapBnd"), bounding);
            return 0;
        });
    }
}

}  // namespace
