// "--uid=", "--cap-uid=", "--gid=", "--groups=" and "--user=": the ids and
// groups the started program runs with, the environment "--user=" leaves
// behind, and the exact messages when a change is refused.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "credentials.h"
#include "credentials_test.h"

namespace {

const std::string einval = strerror(EINVAL);
const std::string eperm = strerror(EPERM);

constexpr int cap_net_bind_service = 10;

SystemUser require_user(const std::string& name) {
    std::optional<SystemUser> user = system_user(name);
    if (!user) ADD_FAILURE() << "every Debian system has the user " << name;
    return user.value_or(SystemUser{});
}

TEST(Identity, BadValuesAndRefusedChangesStopTheRunWithTheirMessage) {
    KELRUN_REQUIRE_ROOT();
    expect_refusals(
        {
            {.args = {"--uid="},
             .err = "invalid --uid value: want non-negative integer, got \"\"\n"},
            {.args = {"--uid=-1"},
             .err = "invalid --uid value: want non-negative integer, got \"-1\"\n"},
            {.args = {"--uid=1x"},
             .err = "invalid --uid value: want non-negative integer, got \"1x\"\n"},
            {.args = {"--cap-uid="},
             .err = "invalid --cap-uid value: want non-negative integer, got \"\"\n"},
            {.args = {"--cap-uid=daemon"},
             .err = "invalid --cap-uid value: want non-negative integer, got \"daemon\"\n"},
            {.args = {"--gid="},
             .err = "invalid --gid value: want non-negative integer, got \"\"\n"},
            {.args = {"--gid=-0"},
             .err = "invalid --gid value: want non-negative integer, got \"-0\"\n"},
            // A number beyond 32 bits is a request for 4294967295, which is
            // no id at all: never a wrap round to root.
            {.args = {"--uid=4294967296"}, .err = "Failed to set uid=4294967295: " + einval + "\n"},
            {.args = {"--gid=4294967296"}, .err = "Failed to set gid=4294967295: " + einval + "\n"},
            {.args = {"--cap-uid=4294967296"},
             .err = "Failed to cap_setuid(4294967295): " + einval + "\n"},
            {.args = {"--cap-uid=4294967295"},
             .err = "Failed to cap_setuid(4294967295): " + einval + "\n"},
            {.args = {"--cap-uid=0xffffffff"},
             .err = "Failed to cap_setuid(4294967295): " + einval + "\n"},
            {.args = {"--user=kelrun-no-such-user"},
             .err = "User [kelrun-no-such-user] not known\n"},
            {.args = {"--user="}, .err = "User [] not known\n"},
            {.args = {"--groups=kelrun-no-such-group"},
             .err = "Failed to identify gid for group [kelrun-no-such-group]\n"},
            {.args = {"--groups=bin,nogroup,kelrun-no-such-group"},
             .err = "Failed to identify gid for group [kelrun-no-such-group]\n"},
            // Only a leading digit makes a number; anything else is a name.
            {.args = {"--groups=0,-5"}, .err = "Failed to identify gid for group [-5]\n"},
            {.args = {"--groups=+5,0"}, .err = "Failed to identify gid for group [+5]\n"},
            {.args = {"--groups= 5"}, .err = "Failed to identify gid for group [ 5]\n"},
            // Saturated, never wrapped: 4294967296 would otherwise be 0.
            {.args = {"--groups=1,4294967296"}, .err = "Failed to setgroups.\n"},
            {.args = {"--groups=0x100000000"}, .err = "Failed to setgroups.\n"},
            {.args = {"--groups=99999999999999999999999"}, .err = "Failed to setgroups.\n"},
            // A plain setuid away from root gives up the right to change groups.
            {.args = {"--uid=1", "--groups=1"}, .err = "Failed to setgroups.\n"},
            {.args = {"--uid=1", "--gid=1"}, .err = "Failed to set gid=1: " + eperm + "\n"},
        },
        {});
}

TEST(Identity, AnUnprivilegedCallerIsRefusedEveryChangeOfWhoItIs) {
    KELRUN_REQUIRE_ROOT();
    const RunOptions nobody = as_nobody();
    expect_refusals(
        {
            {.args = {"--uid=0"}, .err = "Failed to set uid=0: " + eperm + "\n"},
            {.args = {"--uid=4294967296"}, .err = "Failed to set uid=4294967295: " + einval + "\n"},
            {.args = {"--cap-uid=0"}, .err = "Failed to cap_setuid(0): " + eperm + "\n"},
            {.args = {"--cap-uid=4294967296"},
             .err = "Failed to cap_setuid(4294967295): " + einval + "\n"},
            {.args = {"--gid=0"}, .err = "Failed to set gid=0: " + eperm + "\n"},
            {.args = {"--groups="}, .err = "Failed to setgroups.\n"},
            {.args = {"--groups=65534"}, .err = "Failed to setgroups.\n"},
            {.args = {"--user=root"}, .err = "Unable to set group list for user: " + eperm + "\n"},
            {.args = {"--user=nobody"},
             .err = "Unable to set group list for user: " + eperm + "\n"},
        },
        nobody);
}

TEST(Identity, AnUnprivilegedCallerMayNameTheIdsItAlreadyHas) {
    KELRUN_REQUIRE_ROOT();
    const RunOptions nobody = as_nobody();
    const RunResult r = run_kelrun(
        concat({"--gid=65534", "--uid=65534", "--cap-uid=65534"}, then_show_status()), nobody);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_field(r.out, "Uid"), all_ids(65534));
    EXPECT_EQ(status_field(r.out, "Gid"), all_ids(65534));
    EXPECT_EQ(status_mask(r.out, "CapEff"), 0u);
}

TEST(Identity, IdsAndGroupsReachTheStartedProgram) {
    KELRUN_REQUIRE_ROOT();
    const std::string own = self_status();
    struct IdsCase {
        std::vector<std::string> args;
        std::string uid;
        std::string gid;
        std::vector<gid_t> groups;
    };
    const std::string own_uid = status_field(own, "Uid");
    const std::string own_gid = status_field(own, "Gid");
    const std::vector<gid_t> own_groups = status_groups(own);
    const IdsCase cases[] = {
        // Groups first, then the group id, then the user id.
        {{"--groups=1,2", "--gid=2", "--uid=1"}, all_ids(1), all_ids(2), {1, 2}},
        {{"--gid=2", "--uid=1"}, all_ids(1), all_ids(2), own_groups},
        {{"--cap-uid=1"}, all_ids(1), own_gid, own_groups},
        // Numbers by their base prefix, as far as the digits fit it.
        {{"--groups=1,bin,0x10,010,10x"}, own_uid, own_gid, {1, 2, 8, 10, 16}},
        {{"--groups=08,0x,7z"}, own_uid, own_gid, {0, 0, 7}},
        {{"--groups=nogroup,4294967294"}, own_uid, own_gid, {65534, 4294967294u}},
        // Empty items yield nothing; an empty list empties the groups.
        {{"--groups=,0,,1,"}, own_uid, own_gid, {0, 1}},
        {{"--groups=1", "--groups="}, own_uid, own_gid, {}},
        {{"--groups=1", "--groups=,,,"}, own_uid, own_gid, {}},
    };
    for (const IdsCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = run_kelrun(concat(c.args, then_show_status()));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(status_field(r.out, "Uid"), c.uid);
        EXPECT_EQ(status_field(r.out, "Gid"), c.gid);
        EXPECT_EQ(status_groups(r.out), sorted(c.groups));
    }
}

// "--cap-uid=" keeps the permitted flag across the move away from root, so
// later commands may still use it; "--uid=" is the plain setuid and loses it.
TEST(Identity, CapUidKeepsPrivilegeForLaterCommandsWhereUidLosesIt) {
    KELRUN_REQUIRE_ROOT();
    const RunResult kept =
        run_kelrun(concat({"--cap-uid=1", "--groups=2", "--gid=2"}, then_show_status()));
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(status_field(kept.out, "Uid"), all_ids(1));
    EXPECT_EQ(status_field(kept.out, "Gid"), all_ids(2));
    EXPECT_EQ(status_groups(kept.out), std::vector<gid_t>{2});

    const RunResult lost = run_kelrun(concat({"--uid=1", "--gid=2"}, then_show_status()));
    EXPECT_EQ(without_reason_line(lost.err), "Failed to set gid=2: " + eperm + "\n");
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.out, "");
}

// The recipe for an unprivileged program with one ambient capability.
TEST(Identity, CapUidAndUserLetAnAmbientCapabilityReachTheUnprivilegedProgram) {
    KELRUN_REQUIRE_ROOT();
    if ((status_mask(self_status(), "CapBnd") >> cap_net_bind_service & 1) == 0)
        KELRUN_SKIP("cap_net_bind_service is not in this process's bounding vector");
    const SystemUser daemon = require_user("daemon");
    const uint64_t bind = uint64_t{1} << cap_net_bind_service;
    const uint64_t setuid_bit = uint64_t{1} << 7, setgid_bit = uint64_t{1} << 6;
    struct AmbientCase {
        std::vector<std::string> args;
        unsigned uid;
        uint64_t inheritable;
    };
    const AmbientCase cases[] = {
        {{"--caps=cap_net_bind_service,cap_setuid=eip", "--cap-uid=1",
          "--addamb=cap_net_bind_service"},
         1,
         bind | setuid_bit},
        {{"--caps=cap_net_bind_service,cap_setuid,cap_setgid=eip", "--user=daemon",
          "--addamb=cap_net_bind_service"},
         daemon.uid,
         bind | setuid_bit | setgid_bit},
    };
    for (const AmbientCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = run_kelrun(concat(c.args, then_show_status()));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(status_field(r.out, "Uid"), all_ids(c.uid));
        EXPECT_EQ(status_mask(r.out, "CapAmb"), bind);
        EXPECT_EQ(status_mask(r.out, "CapEff"), bind);
        EXPECT_EQ(status_mask(r.out, "CapPrm"), bind);
        EXPECT_EQ(status_mask(r.out, "CapInh"), c.inheritable);
    }

    // The plain setuid empties the permitted flag: nothing can be raised.
    const RunResult plain = run_kelrun(concat(
        {"--caps=cap_net_bind_service,cap_setuid=eip", "--uid=1", "--addamb=cap_net_bind_service"},
        then_show_status()));
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.out, "");
    EXPECT_NE(plain.err, "");
}

TEST(Identity, UserLeavesOnlyTheUsersOwnIdsAndGroups) {
    KELRUN_REQUIRE_ROOT();
    for (const char* name : {"daemon", "bin", "nobody", "root"}) {
        SCOPED_TRACE(name);
        const SystemUser user = require_user(name);
        RunOptions options;
        // The caller's own supplementary groups must not survive.
        options.before_exec = [] {
            const gid_t caller_groups[] = {0, 2, 3, 65534, 4294967294u};
            if (setgroups(5, caller_groups) != 0) _exit(126);
        };
        const RunResult r =
            run_kelrun(concat({"--user=" + user.name}, then_show_status()), options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(status_field(r.out, "Uid"), all_ids(user.uid));
        EXPECT_EQ(status_field(r.out, "Gid"), all_ids(user.gid));
        EXPECT_EQ(status_groups(r.out), user.groups);
    }
}

// Every NAME=VALUE line env(1) printed for NAME, in order.
std::vector<std::string> values_of(const std::string& env_out, const std::string& name) {
    std::vector<std::string> values;
    std::istringstream in(env_out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + "=", 0) == 0) values.push_back(line.substr(name.size() + 1));
    return values;
}

bool names_a_variable_twice(const std::vector<std::string>& env) {
    std::set<std::string> names;
    for (const std::string& entry : env)
        if (!names.insert(entry.substr(0, entry.find('='))).second) return true;
    return false;
}

// HOME and USER are set, once each, unless "--noenv" came first: setenv
// replaces only the first of two entries, and the started program may read
// either, so a stale one must go.
TEST(Identity, UserSetsOneHomeAndOneUserUnlessNoenvCameFirst) {
    KELRUN_REQUIRE_ROOT();
    const SystemUser daemon = require_user("daemon");
    struct EnvCase {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::vector<std::string> home;
        std::vector<std::string> user;
    };
    const std::vector<std::string> old_env = {"HOME=/kelrun-old-home", "USER=kelrun-old-user",
                                              "KEPT=yes"};
    const EnvCase cases[] = {
        {{"--user=daemon"}, old_env, {daemon.home}, {"daemon"}},
        {{"--user=daemon"}, {"KEPT=yes"}, {daemon.home}, {"daemon"}},
        {{"--noenv", "--user=daemon"}, old_env, {"/kelrun-old-home"}, {"kelrun-old-user"}},
        {{"--noenv", "--user=daemon"}, {"KEPT=yes"}, {}, {}},
        // The flag is read when "--user=" runs.
        {{"--user=daemon", "--noenv"}, old_env, {daemon.home}, {"daemon"}},
        {{"--user=root", "--user=daemon"}, old_env, {daemon.home}, {"daemon"}},
        {{"--user=daemon"},
         {"HOME=/first", "USER=first", "HOME=/stale", "KEPT=yes", "USER=stale", "HOME=/third"},
         {daemon.home},
         {"daemon"}},
        {{"--user=daemon"}, {"USER=a", "USER=b", "KEPT=yes"}, {daemon.home}, {"daemon"}},
        // Without the fixup the environment is handed on as it came.
        {{"--noenv", "--user=daemon"}, {"HOME=/a", "HOME=/b", "KEPT=yes"}, {"/a", "/b"}, {}},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " in " + testing::PrintToString(c.env));
        // qemu-user keeps one entry per name of the environment it hands on.
        if (target_emulator() && names_a_variable_twice(c.env)) continue;
        RunOptions options;
        options.env = c.env;
        const RunResult r = run_kelrun(concat(c.args, {"--shell=/usr/bin/env", "--"}), options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(values_of(r.out, "HOME"), c.home);
        EXPECT_EQ(values_of(r.out, "USER"), c.user);
        EXPECT_EQ(values_of(r.out, "KEPT"), std::vector<std::string>{"yes"});
    }
}

// The fixup keeps every other entry, in its order, even those whose names
// start with HOME or USER or that have no "=", and puts HOME and USER
// last, where setenv after unsetenv put them: the environment the started
// program reads is the one it always was.
TEST(Identity, UserKeepsTheOtherEntriesInOrderAndPutsHomeAndUserLast) {
    KELRUN_REQUIRE_ROOT();
    const SystemUser daemon = require_user("daemon");
    const std::string home = "HOME=" + daemon.home, user = "USER=daemon";
    const struct {
        std::vector<std::string> env, after;
    } cases[] = {
        {{"A=1", "HOME=/x", "B=2", "USER=u", "C=3"}, {"A=1", "B=2", "C=3", home, user}},
        {{"HOMEX=1", "HOME", "USERS=x", "HOM=1", "=USER", "KEPT=yes"},
         {"HOMEX=1", "HOME", "USERS=x", "HOM=1", "=USER", "KEPT=yes", home, user}},
        {{}, {home, user}},
        {{"USER=a", "HOME=/h", "USER=b", "HOME=/i"}, {home, user}},
        {{"KEPT=yes", "USER=a"}, {"KEPT=yes", home, user}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env));
        // qemu-user keeps one entry per name, and only entries with a name.
        const bool unnamed = std::any_of(c.env.begin(), c.env.end(), [](const std::string& e) {
            return e.find('=') == std::string::npos || e[0] == '=';
        });
        if (target_emulator() && (names_a_variable_twice(c.env) || unnamed)) continue;
        RunOptions options;
        options.env = c.env;
        const RunResult r = run_kelrun({"--user=daemon", "--shell=/usr/bin/env", "--"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::vector<std::string> after = c.after;
        // qemu-user hands the environment on in an order of its own: there
        // the entries are compared, not their order.
        if (target_emulator()) {
            std::sort(lines.begin(), lines.end());
            std::sort(after.begin(), after.end());
        }
        EXPECT_EQ(lines, after);
    }
}

// The report reads ids and groups back through the system's database.
TEST(Identity, ThePrintReportShowsTheNewIdsAndGroups) {
    KELRUN_REQUIRE_ROOT();
    const SystemUser daemon = require_user("daemon");
    std::string daemon_groups = "groups=";
    for (size_t i = 0; i < daemon.groups.size(); ++i) {
        if (i) daemon_groups += ",";
        daemon_groups +=
            std::to_string(daemon.groups[i]) + "(" + group_name(daemon.groups[i]) + ")";
    }
    struct ReportCase {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const ReportCase cases[] = {
        {{"--groups=2,1", "--gid=2", "--uid=1"},
         {"uid=1(" + user_name(1) + ") euid=1(" + user_name(1) + ")",
          "gid=2(" + group_name(2) + ")",
          "groups=1(" + group_name(1) + "),2(" + group_name(2) + ")"}},
        {{"--user=daemon"},
         {"uid=" + std::to_string(daemon.uid) + "(daemon) euid=" + std::to_string(daemon.uid) +
              "(daemon)",
          "gid=" + std::to_string(daemon.gid) + "(" + group_name(daemon.gid) + ")", daemon_groups}},
        {{"--groups="}, {"groups="}},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = run_kelrun(concat(c.args, {"--print"}));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& line : c.lines)
            EXPECT_THAT(r.out, testing::HasSubstr("\n" + line + "\n"));
    }
}

// A scratch file that stands in for the kernel's group limit inside the
// started child's own mount namespace.
struct GroupLimit {
    std::string file;

    explicit GroupLimit(const std::string& value) {
        char pattern[] = "/tmp/kelrun-ngroups-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) abort();
        close(fd);
        file = pattern;
        std::ofstream(file) << value << "\n";
    }
    ~GroupLimit() { std::filesystem::remove(file); }

    // Runs in the child: the system library reads the limit from this file.
    std::function<void()> apply() const {
        const std::string source = file;
        return [source] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(source.c_str(), "/proc/sys/kernel/ngroups_max", nullptr, MS_BIND, nullptr) !=
                    0)
                _exit(125);
        };
    }
};

bool limit_can_be_replaced() {
    GroupLimit limit("3");
    RunOptions options;
    options.binary = "/usr/bin/getconf";
    options.before_exec = limit.apply();
    const RunResult r = run_kelrun({"NGROUPS_MAX"}, options);
    return r.status == 0 && r.out == "3\n";
}

TEST(Identity, GroupsAcceptsExactlyAsManyItemsAsTheSystemAllows) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_STAND_IN(limit_can_be_replaced(), "the group limit");
    GroupLimit limit("3");
    RunOptions options;
    options.before_exec = limit.apply();
    struct LimitCase {
        std::string list;
        int status;
        std::string err;
        std::vector<gid_t> groups;
    };
    const LimitCase cases[] = {
        {"1,2,3", 0, "", {1, 2, 3}},
        // The count is tested only when a further item exists.
        {"1,2,3,,", 0, "", {1, 2, 3}},
        {"1,2,3,4", 1, "Too many groups specified (3)\n", {}},
        {"1,,2,bin,nogroup", 1, "Too many groups specified (3)\n", {}},
        // The names within the limit are looked up before the count says
        // no; a name past it never is.
        {"1,kelrun-no-such-group,2,3",
         1,
         "Failed to identify gid for group [kelrun-no-such-group]\n",
         {}},
        {"1,2,3,kelrun-no-such-group", 1, "Too many groups specified (3)\n", {}},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.list);
        const RunResult r = run_kelrun(concat({"--groups=" + c.list}, then_show_status()), options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(without_reason_line(r.err), c.err);
        if (c.status == 0)
            EXPECT_EQ(status_groups(r.out), c.groups);
        else
            EXPECT_EQ(r.out, "");
    }
}

TEST(Identity, GroupsEndsWhenTheSystemReportsNoPositiveLimit) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_STAND_IN(limit_can_be_replaced(), "the group limit");
    for (const char* value : {"0", "-1"}) {
        SCOPED_TRACE(value);
        GroupLimit limit(value);
        RunOptions options;
        options.before_exec = limit.apply();
        // Even an empty list, and before anything changed.
        const RunResult r = run_kelrun(concat({"--groups="}, then_show_status()), options);
        char expected[128];
        snprintf(expected, sizeof expected, "sysconf(%d) returned a non-positive number: %s\n",
                 _SC_NGROUPS_MAX, value);
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
    }
}

// A bad item anywhere ends the run with the groups as they were: seen from
// inside the process as it exits.
TEST(Identity, GroupsChangesNothingWhenAnItemIsBad) {
    KELRUN_REQUIRE_ROOT();
    for (const char* list : {"1,2,kelrun-no-such-group", "kelrun-no-such-group,1", "3,+3"}) {
        SCOPED_TRACE(list);
        const ChildRun run = in_child(
            [] {
                const gid_t groups[] = {4, 5};
                if (setgroups(2, groups) != 0) _exit(126);
            },
            [list] {
                std::string text = std::string("--groups=") + list;
                RunState state;
                char* argv[] = {text.data(), nullptr};
                cmd_groups(state, Arg{1, argv, nullptr, 0, text.data(),
                                      text.data() + strlen("--groups=")});
                // As the driver ends a refused run.
                if (state.refusal.due) exit(1);
            });
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.output, testing::StartsWith("Failed to identify gid for group ["));
        EXPECT_THAT(run.before, testing::HasSubstr("\ngroups=4 5 \n"));
        EXPECT_EQ(run.after, run.before);
    }
}

}  // namespace
