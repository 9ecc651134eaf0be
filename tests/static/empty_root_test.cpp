// The static kelrun where it is meant to run: a root directory that holds
// the binary, etc/passwd, etc/group and one static program to hand off to,
// nothing else (no /proc, no loader, no C library), entered with chroot in
// the started child.  Names come from the root's own files, which name
// users and groups the host does not have; everything else must behave as
// it does on the whole system.
#include <grp.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness/emulation.h"
#include "harness/harness.h"

namespace {

const char* const root_passwd =
    "boss:x:0:0:the root user, named apart from the host's:/:/kelrun\n"
    "runner:x:4242:4243:a service user:/home/runner:/kelrun\n";
const char* const root_group =
    "bosses:x:0:\n"
    "runners:x:4243:\n"
    "crew:x:4244:boss,runner\n"
    "watch:x:4245:runner\n";

// The empty root, removed with everything in it when the test ends.
struct RootDir {
    std::string path;
    int timeout_seconds = RunOptions{}.timeout_seconds;

    RootDir() {
        char pattern[] = "/tmp/kelrun-empty-root-XXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        path = pattern;
        // Readable to every user, as a root directory is: the runs change
        // their user id before they look names up or hand off.
        chmod(path.c_str(), 0755);
        add_program(kelrun_binary(), "kelrun");
        add_program(SHOW_IDS_BINARY, "show_ids");
        std::filesystem::create_directory(path + "/etc");
        std::ofstream(path + "/etc/passwd") << root_passwd;
        std::ofstream(path + "/etc/group") << root_group;
        // Under emulation the kernel starts a target program only through
        // the emulator, a static program too, at the path the harness uses.
        if (target_emulator()) {
            const std::string inside = path + target_emulator();
            std::filesystem::create_directories(std::filesystem::path(inside).parent_path());
            add_program(target_emulator(), inside.substr(path.size() + 1));
        }
    }
    ~RootDir() { std::filesystem::remove_all(path); }
    RootDir(const RootDir&) = delete;
    RootDir& operator=(const RootDir&) = delete;

    void add_program(const std::string& from, const std::string& name) const {
        std::filesystem::copy_file(from, path + "/" + name);
        chmod((path + "/" + name).c_str(), 0755);
    }

    // kelrun started as /kelrun inside the root; with unmapped, in a user
    // namespace of its own that maps no id, and in no supplementary group.
    RunResult run(const std::vector<std::string>& args, bool unmapped = false) const {
        RunOptions options = small_environment();
        options.binary = "/kelrun";
        options.timeout_seconds = timeout_seconds;
        const std::string root = path;
        options.before_exec = [root, unmapped] {
            if (unmapped && (setgroups(0, nullptr) != 0 || unshare(CLONE_NEWUSER) != 0))
                child_setup_failed("a user namespace without a map");
            if (chroot(root.c_str()) != 0 || chdir("/") != 0) _exit(126);
        };
        return run_kelrun(args, options);
    }

    // The same kelrun on the whole system, with the same environment.
    static RunResult run_outside(const std::vector<std::string>& args) {
        return run_kelrun(args, small_environment());
    }

    // What a container's entry point gets: a few variables, the same inside
    // and out, so the two runs can be compared byte for byte.
    static RunOptions small_environment() {
        RunOptions options;
        options.env = std::vector<std::string>{"PATH=/", "HOME=/before"};
        return options;
    }
};

// Arguments that hand off (HANDOFF "--" execs, "-+" launches and waits) to
// the static helper at PATH, which prints what the kernel says of the
// process it became.  Under emulation the hand-off goes to the emulator
// with the helper as its program: the exec, and what it does to the
// capability sets, is the same.
std::vector<std::string> shown_by(const std::string& path, const std::string& handoff = "--") {
    if (target_emulator())
        return {std::string("--shell=") + target_emulator(), handoff, path, "shown"};
    return {"--shell=" + path, handoff, "shown"};
}

std::vector<std::string> with_show(std::vector<std::string> args, const std::string& helper) {
    std::vector<std::string> out;
    for (const std::string& arg : args) {
        if (arg == "SHOW" || arg == "LAUNCH")
            for (const std::string& part : shown_by(helper, arg == "SHOW" ? "--" : "-+"))
                out.push_back(part);
        else
            out.push_back(arg);
    }
    return out;
}

std::vector<unsigned> numbers_of(const std::string& text) {
    std::vector<unsigned> numbers;
    std::istringstream in(text);
    for (unsigned n; in >> n;) numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

TEST(EmptyRoot, TheReportNamesUsersAndGroupsFromTheRootsFiles) {
    KELRUN_REQUIRE_ROOT();
    const RootDir root;
    const struct {
        std::vector<std::string> args;
        std::string ids;
    } cases[] = {
        {{"--groups=crew,watch,4999"},
         "uid=0(boss) euid=0(boss)\ngid=0(bosses)\ngroups=4244(crew),4245(watch),4999(?\?\?)\n"},
        {{"--groups=4243", "--gid=4243", "--uid=4242"},
         "uid=4242(runner) euid=4242(runner)\ngid=4243(runners)\ngroups=4243(runners)\n"},
        {{"--groups=", "--gid=77", "--cap-uid=88"},
         "uid=88(?\?\?) euid=88(?\?\?)\ngid=77(?\?\?)\ngroups=\n"},
        {{"--user=runner"},
         "uid=4242(runner) euid=4242(runner)\ngid=4243(runners)\n"
         "groups=4243(runners),4244(crew),4245(watch)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = root.run(concat(c.args, {"--print"}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out, testing::HasSubstr(c.ids));
    }
}

// Without /proc nothing tells an unmapped id from the overflow id itself:
// the kernel's answer stands, named from the root's files.
TEST(EmptyRoot, WithoutProcTheOverflowIdsAreTheKernelsAnswer) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_makes_no_user_namespace);
    KELRUN_REQUIRE_ROOT();
    const RootDir root;
    const RunResult r = root.run({"--is-uid=65534", "--is-gid=65534", "--print"}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("\nuid=65534(?\?\?) euid=65534(?\?\?)\n"
                                          "gid=65534(?\?\?)\ngroups=\n"));
}

TEST(EmptyRoot, UsersAndGroupsByNameAndNumberReachTheStartedProgram) {
    KELRUN_REQUIRE_ROOT();
    const RootDir root;
    const struct {
        std::vector<std::string> args;
        std::string ids;  // real, effective and saved, for user and group alike
        std::string gids;
        std::vector<unsigned> groups;
        std::string home = "/before", user = "(unset)";
    } cases[] = {
        {{"--user=runner"},
         "4242\t4242\t4242",
         "4243\t4243\t4243",
         {4243, 4244, 4245},
         "/home/runner",
         "runner"},
        {{"--groups=crew,watch,4999", "--gid=4243", "--uid=4242"},
         "4242\t4242\t4242",
         "4243\t4243\t4243",
         {4244, 4245, 4999}},
        {{"--groups=7", "--gid=7", "--cap-uid=8"}, "8\t8\t8", "7\t7\t7", {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = root.run(concat(c.args, shown_by("/show_ids")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(status_field(r.out, "Uid"), c.ids);
        EXPECT_EQ(status_field(r.out, "Gid"), c.gids);
        EXPECT_EQ(numbers_of(status_field(r.out, "Groups")), c.groups);
        EXPECT_EQ(status_field(r.out, "HOME"), c.home);
        EXPECT_EQ(status_field(r.out, "USER"), c.user);
        EXPECT_EQ(status_field(r.out, "arg"), "shown");
    }
}

// Names the root does not have end the run as they do anywhere.
TEST(EmptyRoot, NamesTheRootLacksAreRefused) {
    KELRUN_REQUIRE_ROOT();
    const RootDir root;
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--user=root"},
         "User [root] not known\n"
         "kelrun: [--user=root] refused: no user [root] in the user database\n"},
        {{"--groups=crew,root"},
         "Failed to identify gid for group [root]\n"
         "kelrun: [--groups=crew,root] refused: no group [root] in the group database\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = root.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

// The root's databases are whatever its author put there: a FIFO no one
// writes to, or the device of /dev/urandom, ends the lookup at once as one
// that could not be read (the report says <unreadable>), instead of waiting
// or reading for ever.
TEST(EmptyRoot, ADatabaseThatIsNotARegularFileIsRefusedAtOnce) {
    KELRUN_REQUIRE_ROOT();
    const struct {
        std::string file;
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string ids;
    } cases[] = {
        {"passwd",
         {"--user=runner"},
         1,
         "Unable to look up user [runner]: /etc/passwd is not a regular file\n",
         ""},
        {"passwd",
         {"--groups=crew", "--print"},
         0,
         "",
         "\nuid=0(<unreadable>) euid=0(<unreadable>)\ngid=0(bosses)\ngroups=4244(crew)\n"},
        {"group",
         {"--user=runner"},
         1,
         "Unable to get group list for user: /etc/group is not a regular file\n",
         ""},
        {"group",
         {"--groups=crew"},
         1,
         "Unable to look up group [crew]: /etc/group is not a regular file\n",
         ""},
        {"group",
         {"--groups=4244", "--print"},
         0,
         "",
         "\nuid=0(boss) euid=0(boss)\ngid=0(<unreadable>)\ngroups=4244(<unreadable>)\n"},
    };
    for (const bool fifo : {true, false})
        for (const auto& c : cases) {
            RootDir root;
            root.timeout_seconds = 10;
            const std::string path = root.path + "/etc/" + c.file;
            std::filesystem::remove(path);
            ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0644)
                           : mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 9)),
                      0);
            SCOPED_TRACE(c.file + (fifo ? " as a FIFO: " : " as /dev/urandom: ") +
                         testing::PrintToString(c.args));
            const RunResult r = root.run(c.args);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(without_reason_line(r.err), c.err);
            if (c.ids.empty())
                EXPECT_EQ(r.out, "");
            else
                EXPECT_THAT(r.out, testing::HasSubstr(c.ids));
        }
}

// Every capability command, the assertions and the hand-offs need nothing
// from the root's files: each run inside prints, asserts and hands on
// exactly what the same run prints on the whole system.  SHOW hands off to
// the static helper, which prints the state the kernel then holds; LAUNCH
// starts it as a child and waits.
TEST(EmptyRoot, CapabilityCommandsActAsOnTheWholeSystem) {
    KELRUN_REQUIRE_ROOT();
    const RootDir root;
    const struct {
        std::vector<std::string> args;
        int status = 0;
    } cases[] = {
        {{"--drop=cap_net_raw,cap_kill", "--dropped=cap_kill", "SHOW"}},
        {{"--caps=cap_kill,cap_chown=eip cap_setpcap+ep", "SHOW"}},
        {{"--strict", "--caps=cap_kill=ep", "--strict", "--inh=cap_kill", "SHOW"}},
        {{"--inh=cap_kill,cap_chown", "SHOW"}},
        {{"--iab=!cap_net_raw,%cap_kill,^cap_chown", "SHOW"}},
        {{"--inh=cap_chown,cap_kill", "--addamb=cap_chown,cap_kill", "--delamb=cap_kill",
          "--has-ambient", "--has-a=cap_chown", "SHOW"}},
        {{"--inh=cap_chown", "--addamb=cap_chown", "--noamb", "SHOW"}},
        {{"--keep=1", "--secbits=0x5", "SHOW"}},
        {{"--mode=NOPRIV", "--inmode=NOPRIV", "--mode", "SHOW"}},
        {{"--no-new-privs", "--has-no-new-privs", "SHOW"}},
        {{"--has-p=cap_kill", "--has-b=cap_kill", "--is-uid=0", "--is-gid=0", "--has-i=cap_kill"},
         1},
        {{"--current", "--decode=0x3", "--supports=cap_kill", "--modes"}},
        {{"--explain=cap_kill", "--suggest=privileged port"}},
        {{"--supports=cap_no_such_thing"}, 1},
        {{"--forkfor=10", "--killit=9", "--decode=1"}},
        {{"--chroot=/", "SHOW"}},
        {{"--drop=cap_kill", "LAUNCH"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult inside = root.run(with_show(c.args, "/show_ids"));
        const RunResult outside = RootDir::run_outside(with_show(c.args, root.path + "/show_ids"));
        EXPECT_EQ(inside.status, c.status) << inside.err;
        EXPECT_EQ(outside.status, c.status) << outside.err;
        EXPECT_EQ(inside.out, outside.out);
        EXPECT_EQ(inside.err, outside.err);
    }
}

// Whoever wrote the root may have written a highest-capability file where
// the kernel's would be: the count stays the kernel's, and every run inside
// acts as on the whole system.
TEST(EmptyRoot, AHighestCapabilityFileInTheRootDoesNotSetTheCount) {
    KELRUN_REQUIRE_ROOT();
    const uint64_t bounding = status_mask(self_status(), "CapBnd");
    std::string all_held = "--caps=";
    for (int c = 0; c < 64; ++c)
        if (bounding & (uint64_t{1} << c))
            all_held += (all_held.size() > 7 ? "," : "") + std::to_string(c);
    all_held += "=ep";
    for (const char* forged : {"7\n", "63\n"}) {
        SCOPED_TRACE(std::string("the root's file says ") + forged);
        const RootDir root;
        std::filesystem::create_directories(root.path + "/proc/sys/kernel");
        std::ofstream(root.path + "/proc/sys/kernel/cap_last_cap") << forged;
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"--mode=NOPRIV", "--inmode=NOPRIV", "SHOW"},
                 {all_held, "--current", "SHOW"},
                 {"--explain=cap_sys_admin", "--current", "--supports=cap_checkpoint_restore"},
             }) {
            SCOPED_TRACE(testing::PrintToString(args));
            const RunResult inside = root.run(with_show(args, "/show_ids"));
            const RunResult outside =
                RootDir::run_outside(with_show(args, root.path + "/show_ids"));
            EXPECT_EQ(inside.status, 0) << inside.err;
            EXPECT_EQ(inside.out, outside.out);
            EXPECT_EQ(inside.err, outside.err);
        }
    }
}

// The container entry point of README.md's Install section: an ordinary
// user that keeps cap_net_bind_service through the ambient vector, and
// nothing else, in every set the kernel shows.
TEST(EmptyRoot, TheEntryPointRecipeKeepsOneCapabilityForTheUser) {
    KELRUN_REQUIRE_ROOT();
    const RootDir root;
    const std::vector<std::string> recipe{
        "--caps=cap_net_bind_service,cap_setuid,cap_setgid=ep cap_net_bind_service+i",
        "--user=runner", "--addamb=cap_net_bind_service", "--has-a=cap_net_bind_service"};
    const RunResult r = root.run(concat(recipe, shown_by("/show_ids")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_field(r.out, "Uid"), "4242\t4242\t4242");
    constexpr uint64_t net_bind_service = uint64_t{1} << 10;
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_EQ(status_mask(r.out, set), net_bind_service) << set;
}

// "==" starts this program again from argument 0, /kelrun in the root.
TEST(EmptyRoot, ReExecFindsTheBinaryInTheRoot) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    const RootDir root;
    const RunResult r = root.run({"--drop=cap_kill", "==", "--dropped=cap_kill", "--decode=3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0x0000000000000003=cap_chown,cap_dac_override\n");
}

}  // namespace
