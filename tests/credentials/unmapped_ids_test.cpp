// In a user namespace that maps no id, the kernel answers getuid() and
// getgid() with the overflow id, while the process keeps its credentials
// outside.  "--is-uid=" and "--is-gid=" must not pass on that answer, and
// the report marks such an id instead of naming the database's user for
// it.  A namespace that does map the id, and a process that cannot read
// /proc to tell (here /proc/sys hidden; the empty root of the static
// binary's tests has no /proc at all), are answered as the kernel's ids say.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <velquor.h>

#include <fstream>
#include <string>

#include "credentials_test.h"
#include "harness/scratch_dir.h"

namespace {

unsigned overflow_id(const char* kind) {
    unsigned id = 0;
    std::ifstream(std::string("/proc/sys/kernel/overflow") + kind) >> id;
    return id;
}

void write_file(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        child_setup_failed(path);
    close(fd);
}

enum class Setup { unmapped, root_mapped, overflow_mapped, unmapped_without_overflow_ids };

// Runs in the child: in the groups 0 to groups - 1, then in a user
// namespace of its own, with the maps the setup asks for.
std::function<void()> enter(Setup setup, gid_t groups = 1) {
    return [setup, groups] {
        // A sanitizer of the tool needs the rest of /proc at its exit.
        if (setup == Setup::unmapped_without_overflow_ids &&
            (unshare(CLONE_NEWNS) != 0 ||
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount("none", "/proc/sys", "tmpfs", 0, nullptr) != 0))
            child_setup_failed("an empty /proc/sys");
        std::vector<gid_t> list;
        for (gid_t gid = 0; gid < groups; ++gid) list.push_back(gid);
        if (setgroups(list.size(), list.data()) != 0) child_setup_failed("setgroups");
        if (unshare(CLONE_NEWUSER) != 0) child_setup_failed("unshare(CLONE_NEWUSER)");
        if (setup != Setup::root_mapped && setup != Setup::overflow_mapped) return;
        const std::string inside = setup == Setup::root_mapped ? "0" : "65534";
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", inside + " 0 1\n");
        write_file("/proc/self/gid_map", inside + " 0 1\n");
    };
}

struct UnmappedCase {
    const char* what;
    Setup setup;
    std::string uid, gid;  // the ids shown inside, as the report names them
    bool claims_overflow;  // "--is-uid=" and "--is-gid=" of the overflow ids pass
};

TEST(UnmappedIds, AreNeitherAssertedNorNamed) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_makes_no_user_namespace);
    KELRUN_REQUIRE_ROOT();
    const unsigned uid = overflow_id("uid"), gid = overflow_id("gid");
    ASSERT_EQ(uid, 65534u) << "the mapped case maps 65534";
    const std::string named_uid = std::to_string(uid) + "(" + user_name(uid) + ")";
    const std::string named_gid = std::to_string(gid) + "(" + group_name(gid) + ")";
    const std::string marked_uid = std::to_string(uid) + "(<unmapped>)";
    const std::string marked_gid = std::to_string(gid) + "(<unmapped>)";
    const UnmappedCase cases[] = {
        {"no map", Setup::unmapped, marked_uid, marked_gid, false},
        {"root mapped", Setup::root_mapped, "0(" + user_name(0) + ")", "0(" + group_name(0) + ")",
         false},
        {"the overflow ids mapped", Setup::overflow_mapped, named_uid, named_gid, true},
        {"no map, no overflow ids to tell", Setup::unmapped_without_overflow_ids, named_uid,
         named_gid, true},
    };
    for (const UnmappedCase& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.before_exec = enter(c.setup);
        const RunResult report = run_kelrun({"--print"}, options);
        ASSERT_EQ(report.status, 0) << report.err;
        EXPECT_THAT(report.out, testing::HasSubstr("\nuid=" + c.uid + " euid=" + c.uid +
                                                   "\ngid=" + c.gid + "\ngroups=" + c.gid + "\n"));

        const RunResult is_uid = run_kelrun({"--is-uid=" + std::to_string(uid)}, options);
        const RunResult is_gid = run_kelrun({"--is-gid=" + std::to_string(gid)}, options);
        const std::string shown_uid = c.setup == Setup::root_mapped ? "0" : std::to_string(uid);
        const std::string shown_gid = c.setup == Setup::root_mapped ? "0" : std::to_string(gid);
        EXPECT_EQ(is_uid.status, c.claims_overflow ? 0 : 1);
        EXPECT_EQ(is_uid.err, c.claims_overflow ? ""
                                                : "uid: got=" + shown_uid +
                                                      ", want=" + std::to_string(uid) + "\n");
        EXPECT_EQ(is_gid.status, c.claims_overflow ? 0 : 1);
        EXPECT_EQ(is_gid.err, c.claims_overflow ? ""
                                                : "gid: got=" + shown_gid +
                                                      ", want=" + std::to_string(gid) + "\n");
    }
}

// After a change of root the answers are still this process's: what /proc
// tells is learned before the change, not read from the new root (here an
// empty directory, which has no /proc to tell).  CAP_SYS_CHROOT reaches
// kelrun through the ambient vector: the namespace maps no root.
TEST(UnmappedIds, StayUnmappedAfterAChangeOfRoot) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_makes_no_user_namespace);
    KELRUN_REQUIRE_ROOT();
    const unsigned uid = overflow_id("uid"), gid = overflow_id("gid");
    const ScratchDir empty("empty-root");
    RunOptions options = ending_inside_root();
    options.before_exec = [] {
        enter(Setup::unmapped)();
        constexpr cap_value_t sys_chroot = 18;
        cap_t caps = cap_get_proc();
        if (caps == nullptr || cap_set_flag(caps, CAP_INHERITABLE, 1, &sys_chroot, CAP_SET) != 0 ||
            cap_set_proc(caps) != 0 || cap_set_ambient(sys_chroot, CAP_SET) != 0)
            child_setup_failed("cap_sys_chroot in the ambient vector");
        cap_free(caps);
    };
    const std::string chroot = "--chroot=" + empty.path;
    const std::string marked_uid = std::to_string(uid) + "(<unmapped>)";
    const std::string marked_gid = std::to_string(gid) + "(<unmapped>)";
    const RunResult report = run_kelrun({chroot, "--print"}, options);
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_THAT(report.out,
                testing::HasSubstr("\nuid=" + marked_uid + " euid=" + marked_uid +
                                   "\ngid=" + marked_gid + "\ngroups=" + marked_gid + "\n"));
    const std::string want_uid = std::to_string(uid), want_gid = std::to_string(gid);
    expect_case({.args = {chroot, "--is-uid=" + want_uid},
                 .status = 1,
                 .err = "uid: got=" + want_uid + ", want=" + want_uid + "\n"},
                options);
    expect_case({.args = {chroot, "--is-gid=" + want_gid},
                 .status = 1,
                 .err = "gid: got=" + want_gid + ", want=" + want_gid + "\n"},
                options);
}

// For before_exec: in the groups 0 to groups - 1, then in a user
// namespace of its own whose maps a helper left outside writes: only a
// process with privilege there may write more than one line.
std::function<void()> enter_mapped_from_outside(std::string uid_map, std::string gid_map,
                                                gid_t groups) {
    return [uid_map, gid_map, groups] {
        std::vector<gid_t> list;
        for (gid_t gid = 0; gid < groups; ++gid) list.push_back(gid);
        if (setgroups(list.size(), list.data()) != 0) child_setup_failed("setgroups");
        unshare_user_mapped_from_outside(uid_map, gid_map);
    };
}

// Maps of several lines, written from outside.  Ids 0 outside are left
// unmapped, so the kernel shows the overflow ids; whether those are
// themselves mapped, at the last position of a later range or one past
// its end, decides.  Group 1 is mapped to itself by a line of its own.
TEST(UnmappedIds, MapsOfSeveralLinesAreReadToTheirLastLineAndRangeEnd) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_makes_no_user_namespace);
    KELRUN_REQUIRE_ROOT();
    const unsigned uid = overflow_id("uid"), gid = overflow_id("gid");
    ASSERT_EQ(uid, 65534u) << "the maps below place 65534";
    ASSERT_EQ(gid, 65534u) << "the maps below place 65534";
    // 65534 is the last id of a range from 65000 of 535 ids; with 534 it
    // is the first id past it.
    const std::string last_of_second = "1 100001 10\n65000 200000 535\n";
    const std::string past_second = "1 100001 10\n65000 200000 534\n";
    const std::string last_of_third = "5 100005 10\n1 1 1\n65000 200000 535\n";
    const std::string past_third = "5 100005 10\n1 1 1\n65000 200000 534\n";
    const std::string first_of_third = "5 100005 10\n1 1 1\n65534 300000 2\n";
    struct MapCase {
        const char* what;
        std::string uid_map, gid_map;
        bool uid_mapped, gid_mapped;
    };
    const MapCase cases[] = {
        {"uid last of a second range, gid past a third", last_of_second, past_third, true, false},
        {"uid past a second range, gid last of a third", past_second, last_of_third, false, true},
        {"both past", past_second, past_third, false, false},
        {"uid first of a third range, gid last of a third", first_of_third, last_of_third, true,
         true},
    };
    const std::string named_uid = std::to_string(uid) + "(" + user_name(uid) + ")";
    const std::string named_gid = std::to_string(gid) + "(" + group_name(gid) + ")";
    const std::string marked_uid = std::to_string(uid) + "(<unmapped>)";
    const std::string marked_gid = std::to_string(gid) + "(<unmapped>)";
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.before_exec = enter_mapped_from_outside(c.uid_map, c.gid_map, 2);
        const std::string shown_uid = c.uid_mapped ? named_uid : marked_uid;
        const std::string shown_gid = c.gid_mapped ? named_gid : marked_gid;
        const RunResult report = run_kelrun({"--print"}, options);
        ASSERT_EQ(report.status, 0) << report.err;
        EXPECT_THAT(report.out, testing::HasSubstr("\nuid=" + shown_uid + " euid=" + shown_uid +
                                                   "\ngid=" + shown_gid + "\ngroups="));
        // Group 1, mapped by a line of its own, is named whatever 65534 is.
        EXPECT_THAT(report.out, testing::HasSubstr("1(" + group_name(1) + ")"));
        EXPECT_THAT(report.out, testing::HasSubstr(shown_gid));

        const std::string want_uid = std::to_string(uid), want_gid = std::to_string(gid);
        expect_case(
            {.args = {"--is-uid=" + want_uid},
             .status = c.uid_mapped ? 0 : 1,
             .err = c.uid_mapped ? "" : "uid: got=" + want_uid + ", want=" + want_uid + "\n"},
            options);
        expect_case(
            {.args = {"--is-gid=" + want_gid},
             .status = c.gid_mapped ? 0 : 1,
             .err = c.gid_mapped ? "" : "gid: got=" + want_gid + ", want=" + want_gid + "\n"},
            options);
    }
}

// Too many groups to look up one by one: the report walks the database,
// which names the overflow group, and must still mark it.
TEST(UnmappedIds, ManyGroupsAreMarkedToo) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_makes_no_user_namespace);
    KELRUN_REQUIRE_ROOT();
    const std::string marked_gid = std::to_string(overflow_id("gid")) + "(<unmapped>)";
    RunOptions options;
    options.before_exec = enter(Setup::unmapped, 20);
    const RunResult r = run_kelrun({"--print"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string groups = "\ngroups=" + marked_gid;
    for (int i = 1; i < 20; ++i) groups += "," + marked_gid;
    EXPECT_THAT(r.out, testing::HasSubstr(groups + "\n"));
}

}  // namespace
