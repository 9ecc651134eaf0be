// "--groups=" and "--user=" against user and group databases larger than
// the system's suggested buffers, and the environment "--user=" leaves
// when the caller's holds HOME or USER twice.  The databases are generated
// files bound over /etc/group and /etc/passwd in the started child's own
// mount namespace.
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "credentials_test.h"

namespace {

std::string whole_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Generated stand-ins for system database files, removed when the test ends.
struct Databases {
    std::vector<std::pair<std::string, std::string>> bound;  // file, system path

    ~Databases() {
        for (const auto& [file, target] : bound) std::filesystem::remove(file);
    }

    // The system's own file with LINES added at its end.
    void extend(const std::string& target, const std::string& lines) {
        char pattern[] = "/tmp/kelrun-database-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) abort();
        close(fd);
        std::ofstream(pattern) << whole_file(target) << lines;
        bound.emplace_back(pattern, target);
    }

    // Runs in the child: the system library reads the generated files.
    std::function<void()> apply() const {
        return [files = bound] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                _exit(125);
            for (const auto& [file, target] : files)
                if (mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(125);
        };
    }
};

constexpr gid_t big_group = 424200, first_small_group = 424300;
constexpr int small_groups = 150;

// A group with 300 members, far longer than 1024 bytes, and COUNT groups
// (150 unless said) that list daemon as a member.
Databases big_groups(int count = small_groups) {
    Databases db;
    std::string lines = "kelrun-big:x:" + std::to_string(big_group) + ":";
    for (int i = 0; i < 300; ++i) {
        if (i) lines += ",";
        lines += "kelrun-member-" + std::to_string(i);
    }
    lines += "\n";
    for (int i = 0; i < count; ++i)
        lines += "kelrun-g" + std::to_string(i) + ":x:" + std::to_string(first_small_group + i) +
                 ":daemon\n";
    db.extend("/etc/group", lines);
    return db;
}

bool databases_can_be_replaced(const Databases& db) {
    RunOptions options;
    options.binary = "/usr/bin/getent";
    options.before_exec = db.apply();
    const RunResult r = run_kelrun({"group", "kelrun-g0"}, options);
    return r.status == 0 && r.out.rfind("kelrun-g0:", 0) == 0;
}

TEST(UserDatabase, GroupEntryLongerThanTheSuggestedBuffer) {
    KELRUN_REQUIRE_ROOT();
    const Databases db = big_groups();
    KELRUN_REQUIRE_STAND_IN(databases_can_be_replaced(db), "/etc/group");
    RunOptions options;
    options.before_exec = db.apply();
    const RunResult r = run_kelrun(
        concat({"--groups=kelrun-big,kelrun-g0,kelrun-big"}, then_show_status()), options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_groups(r.out), (std::vector<gid_t>{big_group, big_group, first_small_group}));
}

// What the system itself lists for daemon, read inside the view of OPTIONS.
std::vector<gid_t> system_groups_of_daemon(const RunOptions& options) {
    RunOptions id_options = options;
    id_options.binary = "/usr/bin/id";
    const RunResult id = run_kelrun({"-G", "daemon"}, id_options);
    std::vector<gid_t> groups;
    std::istringstream in(id.out);
    for (gid_t gid; in >> gid;) groups.push_back(gid);
    return sorted(groups);
}

// More groups than the room the C library is first given for a user's
// list: it says how many there are, and the list is asked for again.
TEST(UserDatabase, UserInMoreGroupsThanTheFirstRoomHolds) {
    KELRUN_REQUIRE_ROOT();
    const Databases db = big_groups(400);
    KELRUN_REQUIRE_STAND_IN(databases_can_be_replaced(db), "/etc/group");
    RunOptions options;
    options.before_exec = db.apply();
    const std::vector<gid_t> expected = system_groups_of_daemon(options);
    ASSERT_GT(expected.size(), size_t{400});
    const RunResult r = run_kelrun(concat({"--user=daemon"}, then_show_status()), options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_groups(r.out), expected);
}

TEST(UserDatabase, UserInMoreThanAHundredGroups) {
    KELRUN_REQUIRE_ROOT();
    const Databases db = big_groups();
    KELRUN_REQUIRE_STAND_IN(databases_can_be_replaced(db), "/etc/group");
    RunOptions options;
    options.before_exec = db.apply();
    // What the system itself lists for daemon, read inside the same view.
    RunOptions id_options = options;
    id_options.binary = "/usr/bin/id";
    const RunResult id = run_kelrun({"-G", "daemon"}, id_options);
    ASSERT_EQ(id.status, 0) << id.err;
    std::vector<gid_t> expected;
    std::istringstream in(id.out);
    for (gid_t gid; in >> gid;) expected.push_back(gid);
    ASSERT_GT(expected.size(), static_cast<size_t>(small_groups));

    const RunResult r = run_kelrun(concat({"--user=daemon"}, then_show_status()), options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_groups(r.out), sorted(expected));

    // The report lists every one of them, by name.
    const RunResult report = run_kelrun({"--user=daemon", "--print"}, options);
    ASSERT_EQ(report.status, 0) << report.err;
    for (int i = 0; i < small_groups; i += 37)
        EXPECT_THAT(report.out, testing::HasSubstr(std::to_string(first_small_group + i) +
                                                   "(kelrun-g" + std::to_string(i) + ")"));
}

TEST(UserDatabase, UserEntryLongerThanTheSuggestedBuffer) {
    KELRUN_REQUIRE_ROOT();
    Databases db = big_groups();
    const std::string home = "/kelrun-home/" + std::string(3000, 'h');
    db.extend("/etc/passwd", "kelrun-long:x:424242:" + std::to_string(first_small_group) + ":" +
                                 std::string(2000, 'g') + ":" + home + ":/bin/sh\n");
    KELRUN_REQUIRE_STAND_IN(databases_can_be_replaced(db), "/etc/passwd");
    RunOptions options;
    options.before_exec = db.apply();
    const RunResult r = run_kelrun({"--user=kelrun-long", "--shell=/usr/bin/env", "--"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(env_lines(r.out)["HOME"], home);
    EXPECT_EQ(env_lines(r.out)["USER"], "kelrun-long");
}

// A user whose uid, primary group and supplementary groups all differ, in
// a group file that also names the user as a member of its primary group
// and gives one id twice in a row and twice far apart: the started program
// holds each id once, the primary group as its gid, and the report shows
// the same.  (The same file after a root change is in
// account_files_test.cpp.)
TEST(UserDatabase, UserOfItsOwnGroupsHoldsEachOnce) {
    KELRUN_REQUIRE_ROOT();
    Databases db;
    db.extend("/etc/passwd", "kelrun-split:x:424250:424260::/kelrun-split:/bin/sh\n");
    db.extend("/etc/group",
              "kelrun-g0:x:424299:\n"  // for databases_can_be_replaced
              "kelrun-split-own:x:424260:kelrun-split\n"
              "kelrun-split-crew:x:424261:daemon,kelrun-split\n"
              "kelrun-split-again:x:424261:kelrun-split\n"
              "kelrun-split-watch:x:424262:kelrun-split,daemon\n"
              "kelrun-split-crew-too:x:424261:kelrun-split\n"
              "kelrun-split-own-too:x:424260:kelrun-split\n");
    KELRUN_REQUIRE_STAND_IN(databases_can_be_replaced(db), "/etc/passwd");
    RunOptions options;
    options.before_exec = db.apply();
    const RunResult r = run_kelrun(concat({"--user=kelrun-split"}, then_show_status()), options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_field(r.out, "Uid"), all_ids(424250));
    EXPECT_EQ(status_field(r.out, "Gid"), all_ids(424260));
    EXPECT_EQ(status_groups(r.out), (std::vector<gid_t>{424260, 424261, 424262}));

    const RunResult report = run_kelrun({"--user=kelrun-split", "--print"}, options);
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_THAT(report.out,
                testing::HasSubstr("\nuid=424250(kelrun-split) euid=424250(kelrun-split)\n"
                                   "gid=424260(kelrun-split-own)\n"
                                   "groups=424260(kelrun-split-own),424261(kelrun-split-crew),"
                                   "424262(kelrun-split-watch)\n"));
}

// As many ids as one argument can carry (the kernel allows 128 KiB).
TEST(UserDatabase, GroupsTakesTwentyThousandIdsAndTheReportListsThemAll) {
    KELRUN_REQUIRE_ROOT();
    std::string list;
    std::vector<gid_t> ids;
    std::string listed = "groups=";
    for (gid_t gid = 10000; gid < 30000; ++gid) {
        if (!list.empty()) {
            list += ",";
            listed += ",";
        }
        list += std::to_string(gid);
        ids.push_back(gid);
        listed += std::to_string(gid) + "(" + group_name(gid) + ")";
    }
    ASSERT_LT(list.size(), 128u * 1024);
    // Each id's name is looked up in the group database: slow under the
    // sanitizers on a small machine.
    RunOptions slow;
    slow.timeout_seconds = 120;
    const RunResult shown = run_kelrun(concat({"--groups=" + list}, then_show_status()), slow);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(status_groups(shown.out), ids);
    const RunResult report = run_kelrun({"--groups=" + list, "--print"}, slow);
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_THAT(report.out, testing::HasSubstr("\n" + listed + "\n"));
}

}  // namespace
