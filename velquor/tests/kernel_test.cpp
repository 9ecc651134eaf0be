// Calls that read or change the process's privilege state, checked against
// what the kernel shows in /proc/self/status.  Every change happens in a
// forked child.
#include <errno.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <velquor.h>

#include <string>

#include "child.h"
#include "kernel_names.h"

namespace {

// These are the kernel's own capability numbers, and the CapXxx lines of the status file use them
// as bit positions: kill_cap 5 shows as 0x20 and net_raw_cap 13 as 0x2000.
constexpr cap_value_t chown_cap = 0;
constexpr cap_value_t kill_cap = 5;
constexpr cap_value_t setgid_cap = 6;
constexpr cap_value_t setuid_cap = 7;
constexpr cap_value_t setpcap_cap = 8;
constexpr cap_value_t net_raw_cap = 13;

// The test process holds these in permitted (and bounding): root's usual state.
void require_caps(uint64_t caps) {
    const std::string status = self_status();
    // A capability counts only when it is in both masks. A container may leave root with a trimmed
    // bounding set, and the drops and inheritable raises below would then fail for reasons the
    // tests are not about.
    const uint64_t have = status_mask(status, "CapPrm") & status_mask(status, "CapBnd");
    if (geteuid() != 0 || (have & caps) != caps)
        KELRUN_SKIP("needs root with capabilities " << std::hex << caps);
}

// A skip inside require_caps returns from that helper alone, so the test body has to look at the
// outcome and return by itself. The do/while wrapper makes the macro a single statement that takes
// a semicolon.
#define REQUIRE_CAPS(caps)                            \
    do {                                              \
        require_caps(caps);                           \
        if (HasFatalFailure() || IsSkipped()) return; \
    } while (0)

// Raises and lowers capabilities in one flag of the calling process.
int edit_proc(cap_flag_t flag, uint64_t raise, uint64_t lower) {
    // Editing starts from the current state, so flags and capabilities not named in raise or lower
    // are written back as they were.
    cap_t set = cap_get_proc();
    if (set == nullptr) return -1;
    for (int c = 0; c < 64; ++c) {
        // A capability named in both masks ends up raised, since raise is what picks the value.
        // Bits in neither mask are skipped.
        if ((raise | lower) & bit(c))
            cap_set_flag(set, flag, 1, &c, (raise & bit(c)) != 0 ? CAP_SET : CAP_CLEAR);
        // Effective must stay within permitted.
        if (flag == CAP_PERMITTED && (lower & bit(c)))
            cap_set_flag(set, CAP_EFFECTIVE, 1, &c, CAP_CLEAR);
    }
    // The result is kept across cap_free so that the set is released on failure too. Tests read
    // errno after this helper returns, so they also depend on a successful cap_free leaving errno
    // alone.
    const int r = cap_set_proc(set);
    cap_free(set);
    return r;
}

TEST(KernelRead, ReadsMatchTheStatusFile) {
    const std::string status = self_status();
    const int max = cap_max_bits();
    cap_t set = cap_get_proc();
    ASSERT_NE(set, nullptr);
    const struct {
        cap_flag_t flag;
        const char* field;
    } flags[] = {{CAP_EFFECTIVE, "CapEff"}, {CAP_PERMITTED, "CapPrm"}, {CAP_INHERITABLE, "CapInh"}};
    // Each flag is rebuilt bit by bit from 64 queries and compared as a whole mask. Numbers the
    // kernel does not know must therefore read as clear, because the status file shows zeros
    // there.
    for (const auto& f : flags) {
        uint64_t mask = 0;
        for (int c = 0; c < 64; ++c) {
            cap_flag_value_t v;
            ASSERT_EQ(cap_get_flag(set, c, f.flag, &v), 0);
            if (v == CAP_SET) mask |= bit(c);
        }
        EXPECT_EQ(mask, status_mask(status, f.field)) << f.field;
    }
    cap_free(set);

    const uint64_t bnd = status_mask(status, "CapBnd");
    const uint64_t amb = status_mask(status, "CapAmb");
    cap_iab_t iab = cap_iab_get_proc();
    ASSERT_NE(iab, nullptr);
    for (int c = 0; c < max; ++c) {
        EXPECT_EQ(cap_get_bound(c), (bnd & bit(c)) != 0 ? 1 : 0) << c;
        EXPECT_EQ(cap_get_ambient(c), (amb & bit(c)) != 0 ? 1 : 0) << c;
        // The bounding vector of a tuple is inverted: it lists what is blocked. A capability
        // present in CapBnd must read 0 here, while the ambient and inheritable vectors follow the
        // status file directly.
        EXPECT_EQ(cap_iab_get_vector(iab, CAP_IAB_BOUND, c), (bnd & bit(c)) != 0 ? 0 : 1) << c;
        EXPECT_EQ(cap_iab_get_vector(iab, CAP_IAB_AMB, c), (amb & bit(c)) != 0 ? 1 : 0) << c;
        EXPECT_EQ(cap_iab_get_vector(iab, CAP_IAB_INH, c),
                  (status_mask(status, "CapInh") & bit(c)) != 0 ? 1 : 0)
            << c;
    }
    cap_free(iab);
    // The three values are one below the range, one past a 64-bit mask, and the first number this
    // kernel does not have. With a max of 41, for example, 41 must be refused although it would
    // fit in the mask.
    for (cap_value_t c : {-1, 64, max}) {
        if (c == 64 && max == 64) continue;
        errno = 0;
        EXPECT_EQ(cap_get_bound(c), -1) << c;
        EXPECT_EQ(errno, EINVAL) << c;
        // errno is cleared again so that the EINVAL left by the bounding query cannot pass for one
        // set by the ambient query.
        errno = 0;
        EXPECT_EQ(cap_get_ambient(c), -1) << c;
        EXPECT_EQ(errno, EINVAL) << c;
    }
    EXPECT_EQ(cap_get_secbits(), prctl(PR_GET_SECUREBITS, 0, 0, 0, 0));
}

TEST(KernelChild, SetProcAppliesAllThreeFlags) {
    REQUIRE_CAPS(bit(kill_cap) | bit(net_raw_cap));
    EXPECT_CHILD([] {
        const std::string before = self_status();
        CHILD_CHECK(edit_proc(CAP_EFFECTIVE, 0, bit(kill_cap)) == 0);
        // No setpcap is needed for this raise: the kernel lets a process add to inheritable what
        // it already has in permitted, as long as the bounding set holds it too.
        CHILD_CHECK(edit_proc(CAP_INHERITABLE, bit(net_raw_cap), 0) == 0);
        std::string now = self_status();
        CHILD_CHECK_EQ(status_mask(now, "CapEff"), status_mask(before, "CapEff") & ~bit(kill_cap));
        CHILD_CHECK_EQ(status_mask(now, "CapInh"),
                       status_mask(before, "CapInh") | bit(net_raw_cap));
        // Permitted must come through both edits unchanged, which shows that writing one flag does
        // not disturb another.
        CHILD_CHECK_EQ(status_mask(now, "CapPrm"), status_mask(before, "CapPrm"));

        // Once gone from permitted, a capability cannot come back.
        CHILD_CHECK(edit_proc(CAP_PERMITTED, 0, bit(kill_cap)) == 0);
        errno = 0;
        // The kernel accepts only a new permitted set that lies within the old one, so even root
        // gets EPERM here.
        CHILD_CHECK(edit_proc(CAP_PERMITTED, bit(kill_cap), 0) == -1);
        CHILD_CHECK_EQ(errno, EPERM);
        CHILD_CHECK_EQ(self_mask("CapPrm"), status_mask(before, "CapPrm") & ~bit(kill_cap));
        return 0;
    });
}

TEST(KernelChild, BoundingDropNeedsSetpcap) {
    REQUIRE_CAPS(bit(setpcap_cap) | bit(kill_cap) | bit(net_raw_cap));
    EXPECT_CHILD([] {
        const uint64_t bnd = self_mask("CapBnd");
        CHILD_CHECK(cap_drop_bound(net_raw_cap) == 0);
        CHILD_CHECK_EQ(self_mask("CapBnd"), bnd & ~bit(net_raw_cap));
        CHILD_CHECK_EQ(cap_get_bound(net_raw_cap), 0);
        // Setpcap leaves effective but stays in permitted. The refusal below thus shows that
        // cap_drop_bound does not raise the capability for its caller, unlike cap_set_secbits and
        // cap_iab_set_proc in later tests.
        CHILD_CHECK(edit_proc(CAP_EFFECTIVE, 0, bit(setpcap_cap)) == 0);
        errno = 0;
        CHILD_CHECK(cap_drop_bound(kill_cap) == -1);
        CHILD_CHECK_EQ(errno, EPERM);
        CHILD_CHECK_EQ(self_mask("CapBnd"), bnd & ~bit(net_raw_cap));
        errno = 0;
        // Setpcap is still out of effective, yet 64 gives EINVAL and not the EPERM that kill_cap
        // got, so the range of the number is judged ahead of the privilege.
        CHILD_CHECK(cap_drop_bound(64) == -1 && errno == EINVAL);
        return 0;
    });
}

TEST(KernelChild, AmbientRaiseLowerReset) {
    REQUIRE_CAPS(bit(kill_cap) | bit(net_raw_cap));
    EXPECT_CHILD([] {
        // Ambient accepts only what is both permitted and inheritable, so the two capabilities go
        // into inheritable first. Chown is lowered there on purpose, which sets up the refusal at
        // the end of this child.
        CHILD_CHECK(edit_proc(CAP_INHERITABLE, bit(kill_cap) | bit(net_raw_cap), bit(chown_cap)) ==
                    0);
        CHILD_CHECK(cap_set_ambient(net_raw_cap, CAP_SET) == 0);
        CHILD_CHECK_EQ(self_mask("CapAmb"), bit(net_raw_cap));
        CHILD_CHECK_EQ(cap_get_ambient(net_raw_cap), 1);
        CHILD_CHECK(cap_set_ambient(kill_cap, CAP_SET) == 0);
        CHILD_CHECK(cap_set_ambient(net_raw_cap, CAP_CLEAR) == 0);
        CHILD_CHECK_EQ(self_mask("CapAmb"), bit(kill_cap));
        // With net_raw raised again, ambient holds two capabilities, so the reset has to clear
        // more than a single bit.
        CHILD_CHECK(cap_set_ambient(net_raw_cap, CAP_SET) == 0);
        CHILD_CHECK(cap_reset_ambient() == 0);
        CHILD_CHECK_EQ(self_mask("CapAmb"), uint64_t{0});
        // Ambient needs the capability in inheritable too.
        errno = 0;
        CHILD_CHECK(cap_set_ambient(chown_cap, CAP_SET) == -1);
        CHILD_CHECK_EQ(errno, EPERM);
        errno = 0;
        CHILD_CHECK(cap_set_ambient(64, CAP_SET) == -1 && errno == EINVAL);
        CHILD_CHECK_EQ(self_mask("CapAmb"), uint64_t{0});
        return 0;
    });
}

TEST(KernelChild, SecbitsRaiseSetpcapOnlyForTheWrite) {
    REQUIRE_CAPS(bit(setpcap_cap));
    EXPECT_CHILD([] {
        // Setpcap stays in permitted, so the library can raise it for the write. The effective
        // mask taken next lacks it and must be found unchanged afterwards, which proves that the
        // raise was undone.
        CHILD_CHECK(edit_proc(CAP_EFFECTIVE, 0, bit(setpcap_cap)) == 0);
        const uint64_t eff = self_mask("CapEff");
        const int old = cap_get_secbits();
        CHILD_CHECK(old >= 0);
        // The new bits are added to the old ones, because clearing a securebit that is already
        // locked would make the kernel refuse the whole write.
        const int wanted = old | SECBIT_KEEP_CAPS | SECBIT_NO_SETUID_FIXUP;
        CHILD_CHECK(cap_set_secbits(static_cast<unsigned>(wanted)) == 0);
        CHILD_CHECK_EQ(prctl(PR_GET_SECUREBITS, 0, 0, 0, 0), wanted);
        CHILD_CHECK_EQ(cap_get_secbits(), wanted);
        CHILD_CHECK_EQ(self_mask("CapEff"), eff);

        // Lowering permitted takes away what the library would raise from, so the same kind of
        // write now fails and the securebits keep the value written before.
        CHILD_CHECK(edit_proc(CAP_PERMITTED, 0, bit(setpcap_cap)) == 0);
        errno = 0;
        CHILD_CHECK(cap_set_secbits(static_cast<unsigned>(old)) == -1);
        CHILD_CHECK_EQ(errno, EPERM);
        CHILD_CHECK_EQ(cap_get_secbits(), wanted);
        return 0;
    });
}

TEST(KernelChild, SetuidKeepsPermittedAndInheritable) {
    REQUIRE_CAPS(bit(setuid_cap) | bit(net_raw_cap));
    EXPECT_CHILD([] {
        CHILD_CHECK(edit_proc(CAP_INHERITABLE, bit(net_raw_cap), 0) == 0);
        // As setuid is out of effective, cap_setuid must raise it by itself, and the CapEff
        // comparison below checks that it does not stay raised.
        CHILD_CHECK(edit_proc(CAP_EFFECTIVE, 0, bit(setuid_cap)) == 0);
        const std::string before = self_status();
        CHILD_CHECK(cap_setuid(65534) == 0);
        const std::string now = self_status();
        // The four numbers are the real, effective, saved and filesystem ids. A saved id left at 0
        // would let the process return to root.
        CHILD_CHECK_EQ(status_field(now, "Uid"), std::string("65534\t65534\t65534\t65534"));
        // When the last of the real, effective and saved ids leaves 0, the kernel empties
        // permitted unless keep-caps is set. An unchanged mask shows that the library held on to
        // it across the move.
        CHILD_CHECK_EQ(status_mask(now, "CapPrm"), status_mask(before, "CapPrm"));
        CHILD_CHECK_EQ(status_mask(now, "CapInh"), status_mask(before, "CapInh"));
        CHILD_CHECK_EQ(status_mask(now, "CapEff"), status_mask(before, "CapEff"));
        CHILD_CHECK_EQ(prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0), 0);
        return 0;
    });
    EXPECT_CHILD([] {
        // The first child starts with keep-caps off and must end with it off; this one starts with
        // it on and must end with it on. Together they show that the caller's setting is put back,
        // not merely cleared.
        CHILD_CHECK(prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) == 0);
        CHILD_CHECK(cap_setuid(1) == 0);
        CHILD_CHECK_EQ(status_field(self_status(), "Uid"), std::string("1\t1\t1\t1"));
        CHILD_CHECK_EQ(prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0), 1);
        return 0;
    });
    EXPECT_CHILD([] {
        // Uid 0 alone is not enough: without setuid in permitted there is nothing to raise, and
        // all four ids must stay at 0.
        CHILD_CHECK(edit_proc(CAP_PERMITTED, 0, bit(setuid_cap)) == 0);
        errno = 0;
        CHILD_CHECK(cap_setuid(65534) == -1);
        CHILD_CHECK_EQ(errno, EPERM);
        CHILD_CHECK_EQ(status_field(self_status(), "Uid"), std::string("0\t0\t0\t0"));
        return 0;
    });
}

// Keep-caps locked off: where the move away from uid 0 would empty the
// permitted flag, cap_setuid fails before any id changes; where nothing
// would be lost it goes ahead.
TEST(Refusals, LockedOffKeepCapsFailsSetuidOnlyWhereItMatters) {
    REQUIRE_CAPS(bit(setpcap_cap) | bit(setuid_cap));
    EXPECT_CHILD([] {
        // The lock is set while keep-caps itself is clear, so from here on the kernel refuses to
        // turn keep-caps on.
        CHILD_CHECK(cap_set_secbits(SECBIT_KEEP_CAPS_LOCKED) == 0);
        const std::string before = self_status();
        errno = 0;
        CHILD_CHECK_EQ(cap_setuid(1000), -1);
        CHILD_CHECK_EQ(errno, EPERM);
        const std::string now = self_status();
        CHILD_CHECK_EQ(status_field(now, "Uid"), std::string("0\t0\t0\t0"));
        // Comparing the masks after the refusal also catches a temporary raise that was not taken
        // back on the error path.
        for (const char* field : {"CapPrm", "CapEff", "CapInh"})
            CHILD_CHECK_EQ(status_mask(now, field), status_mask(before, field));
        return 0;
    });
    // Permitted but not effective: the fixup empties the permitted flag
    // all the same, and the library raises cap_setuid itself, so nothing
    // else would stop the move.
    for (const uint64_t lowered : {~uint64_t{0}, bit(setuid_cap)}) {
        EXPECT_CHILD([lowered] {
            CHILD_CHECK(cap_set_secbits(SECBIT_KEEP_CAPS_LOCKED) == 0);
            // The first round empties effective completely, since all ones masked with CapEff is
            // CapEff itself. The second takes away setuid alone.
            CHILD_CHECK(edit_proc(CAP_EFFECTIVE, 0, lowered & self_mask("CapEff")) == 0);
            const std::string before = self_status();
            // The case means something only while permitted holds a capability; with an empty one
            // cap_setuid is expected to succeed, as a later child shows.
            CHILD_CHECK(status_mask(before, "CapPrm") != 0);
            errno = 0;
            CHILD_CHECK_EQ(cap_setuid(1000), -1);
            CHILD_CHECK_EQ(errno, EPERM);
            const std::string now = self_status();
            CHILD_CHECK_EQ(status_field(now, "Uid"), std::string("0\t0\t0\t0"));
            for (const char* field : {"CapPrm", "CapEff", "CapInh"})
                CHILD_CHECK_EQ(status_mask(now, field), status_mask(before, field));
            return 0;
        });
    }
    // No fixup at all: keep-caps is not needed.
    EXPECT_CHILD([] {
        // With the fixup switched off, the kernel leaves the capability sets alone when ids
        // change, so the locked keep-caps bit has no effect on the move.
        CHILD_CHECK(cap_set_secbits(SECBIT_KEEP_CAPS_LOCKED | SECBIT_NO_SETUID_FIXUP) == 0);
        const uint64_t permitted = self_mask("CapPrm");
        CHILD_CHECK_EQ(cap_setuid(1000), 0);
        CHILD_CHECK_EQ(status_field(self_status(), "Uid"), std::string("1000\t1000\t1000\t1000"));
        CHILD_CHECK_EQ(self_mask("CapPrm"), permitted);
        return 0;
    });
    // Nothing permitted to keep: a process back to its own real id.
    EXPECT_CHILD([] {
        CHILD_CHECK(cap_set_secbits(SECBIT_KEEP_CAPS_LOCKED) == 0);
        // The real id becomes 1000 while the effective and saved ids stay 0. The later move to
        // 1000 is then allowed without setuid, because the kernel lets an unprivileged process
        // choose among the ids it already has.
        CHILD_CHECK(setresuid(1000, 0, 0) == 0);
        cap_t none = cap_init();
        CHILD_CHECK(cap_set_proc(none) == 0);
        cap_free(none);
        CHILD_CHECK_EQ(cap_setuid(1000), 0);
        CHILD_CHECK_EQ(status_field(self_status(), "Uid"), std::string("1000\t1000\t1000\t1000"));
        return 0;
    });
    // Staying root has no fixup either.
    EXPECT_CHILD([] {
        CHILD_CHECK(cap_set_secbits(SECBIT_KEEP_CAPS_LOCKED) == 0);
        const uint64_t permitted = self_mask("CapPrm");
        CHILD_CHECK_EQ(cap_setuid(0), 0);
        CHILD_CHECK_EQ(self_mask("CapPrm"), permitted);
        return 0;
    });
}

// To the kernel, id -1 means "leave it": asking for it must not succeed
// while nothing changes.
TEST(KernelChild, TheUnchangedIdIsRefused) {
    REQUIRE_CAPS(bit(setuid_cap) | bit(setgid_cap));
    EXPECT_CHILD([] {
        const gid_t none[] = {1};
        const std::string before = self_status();
        errno = 0;
        CHILD_CHECK(cap_setuid(static_cast<uid_t>(-1)) == -1 && errno == EINVAL);
        errno = 0;
        // The supplementary list is valid here, so only the group id can cause the refusal.
        // Comparing Groups as well shows that the list was not written before the id was judged.
        CHILD_CHECK(cap_setgroups(static_cast<gid_t>(-1), 1, none) == -1 && errno == EINVAL);
        const std::string now = self_status();
        for (const char* field : {"Uid", "Gid", "Groups"})
            CHILD_CHECK_EQ(status_field(now, field), status_field(before, field));
        return 0;
    });
}

TEST(KernelChild, SetgroupsSetsEveryGroupId) {
    REQUIRE_CAPS(bit(setgid_cap));
    EXPECT_CHILD([] {
        // Setgid is lowered in effective only, so cap_setgroups has to raise it and put it back.
        // The comparison with eff after the call checks the second half.
        CHILD_CHECK(edit_proc(CAP_EFFECTIVE, 0, bit(setgid_cap)) == 0);
        const uint64_t eff = self_mask("CapEff");
        const gid_t groups[] = {1, 65534};
        CHILD_CHECK(cap_setgroups(65534, 2, groups) == 0);
        const std::string now = self_status();
        CHILD_CHECK_EQ(status_field(now, "Gid"), std::string("65534\t65534\t65534\t65534"));
        // The kernel may end the Groups line with a space, so "1 65534 " is trimmed before the
        // comparison. The kernel keeps the list sorted, and the input is already in ascending
        // order.
        std::string listed = status_field(now, "Groups");
        while (!listed.empty() && listed.back() == ' ') listed.pop_back();
        CHILD_CHECK_EQ(listed, std::string("1 65534"));
        CHILD_CHECK_EQ(self_mask("CapEff"), eff);
        // A count of zero with a null list is valid and removes the supplementary groups, whereas
        // a count of one with a null list must be refused below.
        CHILD_CHECK(cap_setgroups(1, 0, nullptr) == 0);
        CHILD_CHECK_EQ(getgroups(0, nullptr), 0);
        CHILD_CHECK_EQ(getgid(), gid_t{1});
        errno = 0;
        CHILD_CHECK(cap_setgroups(1, 1, nullptr) == -1 && errno == EINVAL);

        CHILD_CHECK(edit_proc(CAP_PERMITTED, 0, bit(setgid_cap)) == 0);
        errno = 0;
        CHILD_CHECK(cap_setgroups(65534, 0, nullptr) == -1);
        CHILD_CHECK_EQ(errno, EPERM);
        CHILD_CHECK_EQ(getgid(), gid_t{1});
        return 0;
    });
}

TEST(KernelChild, IabSetProcAppliesTheTuple) {
    REQUIRE_CAPS(bit(setpcap_cap) | bit(chown_cap) | bit(kill_cap) | bit(net_raw_cap));
    EXPECT_CHILD([] {
        // An ambient capability that stays inheritable must still go.
        CHILD_CHECK(edit_proc(CAP_INHERITABLE, bit(chown_cap), 0) == 0);
        CHILD_CHECK(cap_set_ambient(chown_cap, CAP_SET) == 0);
        // Dropping net_raw from the bounding set needs setpcap in effective, so the library has to
        // raise it during the call. CapEff is compared afterwards to see that it was lowered
        // again.
        CHILD_CHECK(edit_proc(CAP_EFFECTIVE, 0, bit(setpcap_cap)) == 0);
        const std::string before = self_status();
        // As the masks below show, % puts a capability in inheritable, ^ puts it in both ambient
        // and inheritable, and ! takes it out of bounding.
        cap_iab_t iab = cap_iab_from_text("%cap_chown,^cap_kill,!cap_net_raw");
        CHILD_CHECK(iab != nullptr);
        CHILD_CHECK(cap_iab_set_proc(iab) == 0);
        cap_free(iab);
        const std::string now = self_status();
        // The mask is compared for equality because the tuple replaces the inheritable flag rather
        // than adding to it: chown and kill give 0x1 | 0x20 = 0x21.
        CHILD_CHECK_EQ(status_mask(now, "CapInh"), bit(chown_cap) | bit(kill_cap));
        CHILD_CHECK_EQ(status_mask(now, "CapAmb"), bit(kill_cap));
        const uint64_t bnd = status_mask(before, "CapBnd") & ~bit(net_raw_cap);
        CHILD_CHECK_EQ(status_mask(now, "CapBnd"), bnd);
        CHILD_CHECK_EQ(status_mask(now, "CapEff"), status_mask(before, "CapEff"));

        // Read back, the tuple also lists what the bounding vector lacked before.
        cap_iab_t expected = cap_iab_init();
        cap_iab_set_vector(expected, CAP_IAB_INH, chown_cap, CAP_SET);
        cap_iab_set_vector(expected, CAP_IAB_INH, kill_cap, CAP_SET);
        cap_iab_set_vector(expected, CAP_IAB_AMB, kill_cap, CAP_SET);
        // The bounding vector names blocked capabilities, so each one missing from bnd is added,
        // whether this call dropped it or the process started without it.
        for (int c = 0; c < cap_max_bits(); ++c)
            if ((bnd & bit(c)) == 0) cap_iab_set_vector(expected, CAP_IAB_BOUND, c, CAP_SET);
        cap_iab_t read = cap_iab_get_proc();
        CHILD_CHECK(read != nullptr);
        char* want = cap_iab_to_text(expected);
        char* got = cap_iab_to_text(read);
        CHILD_CHECK_EQ(std::string(got), std::string(want));
        cap_free(want);
        cap_free(got);
        cap_free(read);
        cap_free(expected);
        return 0;
    });
    // Ambient needs the capability permitted: the refusal comes after the
    // inheritable flag was written, which stays written.
    EXPECT_CHILD([] {
        CHILD_CHECK(edit_proc(CAP_PERMITTED, 0, bit(kill_cap)) == 0);
        cap_iab_t iab = cap_iab_from_text("^cap_kill");
        errno = 0;
        CHILD_CHECK(cap_iab_set_proc(iab) == -1);
        CHILD_CHECK_EQ(errno, EPERM);
        cap_free(iab);
        CHILD_CHECK_EQ(self_mask("CapInh"), bit(kill_cap));
        CHILD_CHECK_EQ(self_mask("CapAmb"), uint64_t{0});
        return 0;
    });
}

// The kernel drops capability bits it does not know without an error, so
// the library refuses them before anything is written: a caller must never
// believe it holds a capability that does not exist.
TEST(KernelChild, CapabilitiesTheKernelLacksAreRefusedBeforeAnyChange) {
    REQUIRE_CAPS(bit(setpcap_cap) | bit(kill_cap));
    const int max = cap_max_bits();
    if (max >= 64) GTEST_SKIP() << "this kernel knows all 64 capabilities";
    // These are the lowest and the highest number the kernel lacks, so a check that looks only at
    // the next bit, or only at the top one, would be caught.
    for (const int unknown : {max, 63}) {
        for (const cap_flag_t flag : {CAP_EFFECTIVE, CAP_PERMITTED, CAP_INHERITABLE}) {
            SCOPED_TRACE(std::to_string(unknown) + " in flag " + std::to_string(flag));
            EXPECT_CHILD([unknown, flag] {
                const std::string before = self_status();
                cap_t set = cap_get_proc();
                CHILD_CHECK(set != nullptr);
                // Known capabilities beside it are not applied either.
                const cap_value_t both[] = {kill_cap, unknown};
                // Inheritable is reduced to kill alone, so a library that dropped the unknown bit
                // and wrote the rest would normally show up as a changed CapInh, whichever flag is
                // under test.
                CHILD_CHECK(cap_clear_flag(set, CAP_INHERITABLE) == 0);
                CHILD_CHECK(cap_set_flag(set, CAP_INHERITABLE, 1, both, CAP_SET) == 0);
                CHILD_CHECK(cap_set_flag(set, flag, 2, both, CAP_SET) == 0);
                errno = 0;
                CHILD_CHECK_EQ(cap_set_proc(set), -1);
                CHILD_CHECK_EQ(errno, EINVAL);
                cap_free(set);
                const std::string now = self_status();
                for (const char* field : {"CapInh", "CapPrm", "CapEff"})
                    CHILD_CHECK_EQ(status_mask(now, field), status_mask(before, field));
                return 0;
            });
        }
        for (const std::string prefix : {"%", "^", "!", "!%"}) {
            // With 63 and the last prefix the text is "%cap_kill,!%63". The valid first entry
            // would leave a trace in CapInh if the tuple were applied in part.
            const std::string text = "%cap_kill," + prefix + std::to_string(unknown);
            SCOPED_TRACE(text);
            EXPECT_CHILD([text] {
                const std::string before = self_status();
                cap_iab_t iab = cap_iab_from_text(text.c_str());
                // Parsing must succeed: a text may name a capability this kernel lacks, and the
                // refusal belongs to the call that applies it.
                CHILD_CHECK(iab != nullptr);
                errno = 0;
                CHILD_CHECK_EQ(cap_iab_set_proc(iab), -1);
                CHILD_CHECK_EQ(errno, EINVAL);
                cap_free(iab);
                const std::string now = self_status();
                for (const char* field : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
                    CHILD_CHECK_EQ(status_mask(now, field), status_mask(before, field));
                return 0;
            });
        }
    }
    // Every capability the kernel has is still accepted, up to the last.
    EXPECT_CHILD([max] {
        const uint64_t bounding = self_mask("CapBnd");
        // If the last capability were missing from the bounding set, the loop below would skip it
        // and the upper limit would go untested.
        CHILD_CHECK((bounding & bit(max - 1)) != 0);
        cap_t set = cap_get_proc();
        CHILD_CHECK(set != nullptr);
        // Only capabilities in the bounding set are raised, because the kernel refuses to add
        // others to inheritable.
        for (cap_value_t c = 0; c < max; ++c)
            if (bounding & bit(c)) cap_set_flag(set, CAP_INHERITABLE, 1, &c, CAP_SET);
        CHILD_CHECK(cap_set_proc(set) == 0);
        cap_free(set);
        CHILD_CHECK_EQ(self_mask("CapInh"), bounding);
        return 0;
    });
}

TEST(KernelChild, NoprivEmptiesEverythingForEver) {
    REQUIRE_CAPS(bit(setpcap_cap));
    EXPECT_CHILD([] {
        // Inheritable and ambient are filled first so that the mode change has something to empty.
        // Setpcap is then lowered in effective, which leaves it to the library to raise it.
        CHILD_CHECK(edit_proc(CAP_INHERITABLE, bit(setpcap_cap), 0) == 0);
        CHILD_CHECK(cap_set_ambient(setpcap_cap, CAP_SET) == 0);
        CHILD_CHECK(edit_proc(CAP_EFFECTIVE, 0, bit(setpcap_cap)) == 0);
        CHILD_CHECK(cap_set_mode(CAP_MODE_NOPRIV) == 0);
        const std::string now = self_status();
        for (const char* field : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
            CHILD_CHECK_EQ(status_field(now, field), std::string("0000000000000000"));
        CHILD_CHECK_EQ(status_field(now, "NoNewPrivs"), std::string("1"));
        // Keep-caps is absent but its lock is present, so it can no longer be turned on to carry
        // capabilities through an id change.
        const int want = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                         SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
                         SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
        CHILD_CHECK_EQ(prctl(PR_GET_SECUREBITS, 0, 0, 0, 0) & VQ_SECBITS_CLASSIC, want);
        CHILD_CHECK_EQ(static_cast<int>(cap_get_mode()), static_cast<int>(CAP_MODE_NOPRIV));
        errno = 0;
        CHILD_CHECK(cap_set_mode(CAP_MODE_LEGACY) == -1);
        CHILD_CHECK_EQ(errno, EPERM);
        return 0;
    });
}

TEST(KernelChild, PureLocksRootOutAndEmptiesAmbient) {
    REQUIRE_CAPS(bit(setpcap_cap) | bit(net_raw_cap));
    EXPECT_CHILD([] {
        CHILD_CHECK(edit_proc(CAP_INHERITABLE, bit(net_raw_cap), 0) == 0);
        CHILD_CHECK(cap_set_ambient(net_raw_cap, CAP_SET) == 0);
        // Pure mode leaves keep-caps as the caller set it: the expected bits below contain
        // SECBIT_KEEP_CAPS without its lock, while the no-privilege mode expects the lock without
        // the bit.
        CHILD_CHECK(prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) == 0);
        CHILD_CHECK(edit_proc(CAP_EFFECTIVE, 0, bit(setpcap_cap)) == 0);
        const std::string before = self_status();
        CHILD_CHECK(cap_set_mode(CAP_MODE_PURE) == 0);
        const std::string now = self_status();
        CHILD_CHECK_EQ(status_mask(now, "CapAmb"), uint64_t{0});
        CHILD_CHECK_EQ(status_mask(now, "CapPrm"), status_mask(before, "CapPrm"));
        CHILD_CHECK_EQ(status_mask(now, "CapEff"), status_mask(before, "CapEff"));
        const int want = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                         SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS |
                         SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
        CHILD_CHECK_EQ(prctl(PR_GET_SECUREBITS, 0, 0, 0, 0) & VQ_SECBITS_CLASSIC, want);
        CHILD_CHECK_EQ(static_cast<int>(cap_get_mode()), static_cast<int>(CAP_MODE_PURE));
        errno = 0;
        // Setpcap is still in permitted here, so the refusal comes from the locked securebits and
        // not from a lack of privilege.
        CHILD_CHECK(cap_set_mode(CAP_MODE_LEGACY) == -1);
        CHILD_CHECK_EQ(errno, EPERM);
        return 0;
    });
}

TEST(KernelChild, LegacyClearsUnlockedSecurebits) {
    REQUIRE_CAPS(bit(setpcap_cap));
    EXPECT_CHILD([] {
        CHILD_CHECK(prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_KEEP_CAPS, 0, 0, 0) == 0);
        CHILD_CHECK_EQ(static_cast<int>(cap_get_mode()), static_cast<int>(CAP_MODE_MIXED));
        CHILD_CHECK(cap_set_mode(CAP_MODE_LEGACY) == 0);
        CHILD_CHECK_EQ(prctl(PR_GET_SECUREBITS, 0, 0, 0, 0), 0);
        CHILD_CHECK_EQ(static_cast<int>(cap_get_mode()), static_cast<int>(CAP_MODE_LEGACY));
        // Keep-caps on its own does not change the reported mode, whereas SECBIT_NOROOT beside it
        // gave MIXED above.
        CHILD_CHECK(prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) == 0);
        CHILD_CHECK_EQ(static_cast<int>(cap_get_mode()), static_cast<int>(CAP_MODE_LEGACY));
        // Locked but cleared bits are no longer the default model.
        CHILD_CHECK(prctl(PR_SET_SECUREBITS, SECBIT_NOROOT_LOCKED, 0, 0, 0) == 0);
        CHILD_CHECK_EQ(static_cast<int>(cap_get_mode()), static_cast<int>(CAP_MODE_MIXED));
        // Mode 1 is MIXED, which cap_get_mode can report but a caller cannot ask for; the other
        // three are not modes at all. The last check shows that none of these refusals touched the
        // securebits.
        for (int mode : {0, 1, 5, 7}) {
            errno = 0;
            CHILD_CHECK(cap_set_mode(static_cast<cap_mode_t>(mode)) == -1);
            CHILD_CHECK_EQ(errno, EINVAL);
        }
        CHILD_CHECK_EQ(prctl(PR_GET_SECUREBITS, 0, 0, 0, 0), SECBIT_NOROOT_LOCKED);
        return 0;
    });
}

// The table fixes the numeric value of each mode as well as its name, and numbers outside 1 to 4
// must give a printable string rather than null.
TEST(Modes, Names) {
    const struct {
        int mode;
        const char* name;
    } cases[] = {{1, "MIXED"},   {2, "NOPRIV"},  {3, "PURE"},   {4, "LEGACY"},
                 {0, "UNKNOWN"}, {5, "UNKNOWN"}, {7, "UNKNOWN"}};
    for (const auto& t : cases)
        EXPECT_STREQ(cap_mode_name(static_cast<cap_mode_t>(t.mode)), t.name);
}

}  // namespace
