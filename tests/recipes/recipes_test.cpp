// The recipes of the manual page, run as written, with their results read
// back from the started program: its /proc/self/status and, as a second
// reader, util-linux setpriv --dump.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <velquor.h>

#include <string>

#include "harness/emulation.h"
#include "harness/harness.h"

namespace {

// Capability numbers serve as bit positions in the status masks: 10 stands for 0x400, 21 for
// 0x200000.
constexpr int cap_net_bind_service = 10;
constexpr int cap_sys_admin = 21;

const char setpriv_path[] = "/usr/bin/setpriv";
const char python_path[] = "/usr/bin/python3";

// The order matters. cap_setuid and cap_setgid are there for the user change, and "+eip" makes
// cap_net_bind_service both permitted and inheritable, which the kernel demands before it may be
// raised in ambient. The ambient raise follows the user change because leaving uid 0 ordinarily
// empties the ambient set.
const std::vector<std::string> service_prefix{
    "--caps=cap_net_bind_service+eip cap_setuid,cap_setgid+ep", "--user=daemon",
    "--addamb=cap_net_bind_service"};

// Binding a port below 1024 is what the capability is for; "in use" still
// proves the kernel let the bind past its permission check.
const std::string bind_low_port =
    "import socket, errno\n"
    "s = socket.socket()\n"
    "try:\n"
    "    s.bind(('127.0.0.1', 1023)); print('bound')\n"
    "except OSError as e:\n"
    "    print('in use' if e.errno == errno.EADDRINUSE else 'refused')\n";

TEST(Recipes, ServiceBindsALowPortAsAnOrdinaryUser) {
    KELRUN_REQUIRE_ROOT();
    const RunResult status = run_kelrun(concat(service_prefix, then_show_status()));
    ASSERT_EQ(status.status, 0) << status.err;
    // The four numbers are the real, effective, saved and filesystem uids, so the test expects
    // daemon to be uid 1.
    EXPECT_EQ(status_field(status.out, "Uid"), "1\t1\t1\t1");
    for (const char* field : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_EQ(status_mask(status.out, field), bit(cap_net_bind_service)) << field;

    // A skip leaves the test here, so without setpriv the Python part below does not run either.
    if (access(setpriv_path, X_OK) != 0) KELRUN_SKIP("setpriv is not installed");
    const RunResult dump = run_kelrun(
        concat(service_prefix, {std::string("--shell=") + setpriv_path, "--", "--dump"}));
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_THAT(dump.out, testing::HasSubstr("uid: 1\n"));
    EXPECT_THAT(dump.out, testing::HasSubstr("Ambient capabilities: net_bind_service\n"));

    if (access(python_path, X_OK) != 0) KELRUN_SKIP("python3 is not installed");
    const RunResult bound = run_kelrun(
        concat(service_prefix, {std::string("--shell=") + python_path, "--", "-c", bind_low_port}));
    ASSERT_EQ(bound.status, 0) << bound.err;
    // The script catches the OSError and still exits with 0, so the status above cannot show a
    // refusal; only the printed word can.
    EXPECT_NE(bound.out, "refused\n");
    // The same user without the ambient capability is refused.
    const RunResult plain = run_kelrun(
        {"--user=daemon", std::string("--shell=") + python_path, "--", "-c", bind_low_port});
    EXPECT_EQ(plain.out, "refused\n") << plain.err;
}

TEST(Recipes, DroppedCapabilityIsGoneForTheWholeProcessTree) {
    KELRUN_REQUIRE_ROOT();
    // The baseline is this process's own bounding set, which may already be short of some
    // capabilities; the recipe must clear exactly one bit of it.
    const uint64_t bounding = status_mask(self_status(), "CapBnd");
    // A grandchild of the shell reads its own status.
    const RunResult r =
        run_kelrun({"--drop=cap_sys_admin", "--dropped=cap_sys_admin", "--shell=/bin/sh", "--",
                    "-c", "/bin/sh -c 'cat /proc/self/status'"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_mask(r.out, "CapBnd"), bounding & ~bit(cap_sys_admin));
    EXPECT_EQ(status_mask(r.out, "CapEff") & bit(cap_sys_admin), 0u);
}

TEST(Recipes, ProcessThatCanNeverRegainPrivilege) {
    KELRUN_REQUIRE_ROOT();
    // The user change comes first, while the process still has the capabilities it needs; NOPRIV
    // then gives them up. The last two arguments check the state before the exec, and the status
    // read below shows that it also holds in the started program.
    const std::vector<std::string> prefix{"--user=nobody", "--mode=NOPRIV", "--inmode=NOPRIV",
                                          "--has-no-new-privs"};
    const RunResult r = run_kelrun(concat(prefix, then_show_status()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_field(r.out, "Uid"), "65534\t65534\t65534\t65534");
    for (const char* field : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
        EXPECT_EQ(status_mask(r.out, field), 0u) << field;
    EXPECT_EQ(status_field(r.out, "NoNewPrivs"), "1");

    if (access(setpriv_path, X_OK) != 0) KELRUN_SKIP("setpriv is not installed");
    const RunResult dump =
        run_kelrun(concat(prefix, {std::string("--shell=") + setpriv_path, "--", "--dump"}));
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_THAT(dump.out, testing::HasSubstr("no_new_privs: 1\n"));
    EXPECT_THAT(dump.out, testing::HasSubstr("Capability bounding set: [none]\n"));
    // The expected text ends at a comma, so any securebits listed after these four are left open.
    EXPECT_THAT(dump.out,
                testing::HasSubstr(
                    "Securebits: noroot,noroot_locked,no_setuid_fixup,no_setuid_fixup_locked,"));
}

// The script's assertions, run by a fresh copy of kelrun inside a prepared
// process (the "locked down" case) and in the caller's own root process.
TEST(Recipes, ContainerCheckPassesOnlyWhenLockedDown) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    KELRUN_REQUIRE_ROOT();
    // The checks run in this order and the first that fails ends the run with its message, so each
    // expected error below depends on the order. "--has-b=" asks for a capability that must still
    // be in the bounding set, so a process that had dropped everything would not pass.
    const std::vector<std::string> check{"--quiet",
                                         "--dropped=cap_sys_admin",
                                         "--dropped=cap_sys_module",
                                         "--has-b=cap_net_bind_service",
                                         "--has-no-new-privs",
                                         "--is-uid=65534"};
    const RunResult locked = run_kelrun(concat(
        {"--drop=cap_sys_admin,cap_sys_module", "--no-new-privs", "--user=nobody", "=="}, check));
    EXPECT_EQ(locked.status, 0) << locked.err;
    EXPECT_EQ(locked.out + locked.err, "");

    // Without preparation the first check already fails. This relies on the calling root process
    // still having cap_sys_admin in its bounding set.
    const RunResult open = run_kelrun(check);
    EXPECT_EQ(open.status, 1);
    EXPECT_EQ(open.err, "cap[cap_sys_admin] raised in bounding vector\n");

    // Only "--no-new-privs" is left out here, so the checks on the bounding set pass and the
    // missing flag is the first thing reported.
    const RunResult half =
        run_kelrun(concat({"--drop=cap_sys_admin,cap_sys_module", "--user=nobody", "=="}, check));
    EXPECT_EQ(half.status, 1);
    EXPECT_EQ(half.err, "no-new-privs not set\n");
}

TEST(Recipes, DecodeNamesEveryCapabilityOfAStatusMask) {
    const std::string status = self_status();
    const std::string mask = status_field(status, "CapEff");
    const RunResult r = run_kelrun({"--decode=" + mask});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string names;
    const uint64_t value = status_mask(status, "CapEff");
    // Names are gathered from the lowest bit up, the order the output must have. A mask with bits
    // 10 and 21 gives "0x0000000000200400=cap_net_bind_service,cap_sys_admin"; an empty mask gives
    // sixteen zeros and "=" with no names, so the test also works for an ordinary user.
    for (int c = 0; c < 64; ++c) {
        if (!(value & bit(c))) continue;
        char* name = cap_to_name(c);
        if (!names.empty()) names += ',';
        names += name;
        cap_free(name);
    }
    char head[32];
    snprintf(head, sizeof head, "0x%016llx=", static_cast<unsigned long long>(value));
    EXPECT_EQ(r.out, head + names + "\n");
}

TEST(Recipes, FindTheCapabilityForTheClock) {
    const RunResult suggest = run_kelrun({"--suggest=clock"});
    ASSERT_EQ(suggest.status, 0) << suggest.err;
    // The mask shown is the capability's own bit: 1 shifted left by 25 is 0x2000000.
    EXPECT_THAT(
        suggest.out,
        testing::HasSubstr("cap_sys_time (25) [/proc/self/status:CapXXX: 0x0000000002000000]\n"));
    const RunResult explain = run_kelrun({"--explain=cap_sys_time"});
    ASSERT_EQ(explain.status, 0) << explain.err;
    // rfind with position 0 can match only at the very start, so a result of 0 means the output
    // begins with this text.
    EXPECT_EQ(
        explain.out.rfind(
            "cap_sys_time (25) [/proc/self/status:CapXXX: 0x0000000002000000]\n\n    Allows a process to",
            0),
        0u)
        << explain.out;
    // The explanation is one of the blocks the search found.
    EXPECT_NE(suggest.out.find(explain.out), std::string::npos);
}

TEST(Recipes, OrdinaryUserMayNotSignalRootsChild) {
    KELRUN_REQUIRE_ROOT();
    // The child is forked before the uid change and so stays root's. The signal is then sent as
    // uid 65534, which the kernel refuses with EPERM.
    const RunResult r = run_kelrun({"--forkfor=10", "--uid=65534", "--killit=9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(without_reason_line(r.err),
              std::string("Unable to kill child process: ") + strerror(EPERM) + "\n");
}

// Run as root, --user= keeps the permitted set; the fresh copy started as an
// ordinary user has lost it, since nothing was raised in ambient.
TEST(Recipes, WhatSurvivesExecve) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    KELRUN_REQUIRE_ROOT();
    // The first "--current" reports the state after the user change, and "==" then starts the
    // fresh copy, whose "--current" reports what the exec left.
    const RunResult r = run_kelrun({"--user=nobody", "--current", "==", "--current"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The started kelrun inherits this process's capabilities, so their text here is what the
    // first report must show. The IAB text is expected twice, since neither the user change nor
    // the exec should alter the inheritable, ambient or bounding sets.
    cap_t own = cap_get_proc();
    char* own_text = cap_to_text(own, nullptr);
    cap_iab_t own_iab = cap_iab_get_proc();
    char* iab_text = cap_iab_to_text(own_iab);
    // Before the exec the library's uid change has kept every flag; after
    // it, nothing is left.
    EXPECT_EQ(r.out, std::string("Current: ") + own_text + "\nCurrent IAB: " + iab_text +
                         "\nCurrent: =\nCurrent IAB: " + iab_text + "\n");
    // Both the states and their texts belong to the library's allocator. They are released only
    // now because the expected output above is built from the texts.
    for (void* p : {static_cast<void*>(own), static_cast<void*>(own_text),
                    static_cast<void*>(own_iab), static_cast<void*>(iab_text)})
        cap_free(p);
}

}  // namespace
