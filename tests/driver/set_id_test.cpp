// Installed set-uid or set-gid, kelrun would give whoever runs it the file
// owner's privileges: such a start is refused at once, before any command,
// with one line on standard error.  Capabilities the binary's file grants
// (without set-id bits) are an administrator's deliberate choice and run.
// The copies are run from a bind mount of their directory in the child's
// own mount namespace, remounted without nosuid, so the kernel honours the
// bits whatever /tmp is mounted with.
#include <linux/capability.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/file_caps.h"
#include "harness/harness.h"
#include "harness/scratch_dir.h"

namespace {

inline constexpr const char* emulator_applies_no_set_id =
    "the kernel starts qemu-user, not the program file, so the file's set-id bits and "
    "capabilities never take effect";

const std::string refusal =
    "kelrun: refusing to run set-uid or set-gid: remove the set-id bits (chmod u-s,g-s) and run it as root, through sudo or su\n";

// A copy of kelrun with an owner and mode, in a directory anyone may enter.
struct InstalledCopy {
    ScratchDir dir{"set-id"};
    std::string path = dir.at("kelrun");

    InstalledCopy(uid_t owner, gid_t group, mode_t mode) {
        std::filesystem::copy_file(kelrun_binary(), path);
        // chown clears the set-id bits and file capabilities: it comes first.
        if (chmod(dir.path.c_str(), 0755) != 0 || chown(path.c_str(), owner, group) != 0 ||
            chmod(path.c_str(), mode) != 0)
            ADD_FAILURE() << "cannot install " << path << ": " << strerror(errno);
    }
};

enum class caller { nobody, root, nobody_without_proc, ids_apart };

// For before_exec: the copy's directory where set-id bits count, then the
// caller's ids: nobody's (without /proc, where the program cannot look at
// its own file), root's, or a real uid 65534 beside an effective uid 0.
std::function<void()> run_from(const InstalledCopy& copy, caller who) {
    return [dir = copy.dir.path, who] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) != 0)
            child_setup_failed("a mount that honours set-id bits");
        if (who == caller::nobody_without_proc &&
            mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NOEXEC, nullptr) != 0)
            child_setup_failed("an empty /proc");
        if (who == caller::ids_apart && setresuid(65534, 0, 0) != 0)
            child_setup_failed("real uid 65534, effective uid 0");
        if (who == caller::nobody || who == caller::nobody_without_proc) become_nobody();
    };
}

// What kelrun wrote to standard error.  A set-id start leaves the process
// undumpable, its /proc files root's: a sanitizer build's runtime started
// without root's ids can then read neither its options nor its own state,
// and its leak check at exit adds lines of its own ("==PID==...").
std::string own_lines(const std::string& err) {
#ifdef __SANITIZE_ADDRESS__
    std::string own;
    for (const std::string& line : lines_of(err))
        if (line.rfind("==", 0) != 0) own += line + "\n";
    return own;
#else
    return err;
#endif
}

TEST(SetId, AStartWithSetIdIsRefusedBeforeAnyCommand) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_applies_no_set_id);
    KELRUN_REQUIRE_ROOT();
    const struct {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
    } installs[] = {
        {"set-uid root", 0, 0, 04755},
        {"set-gid root", 0, 0, 02755},
        {"set-uid and set-gid root", 0, 0, 06755},
        {"set-uid to another user", 1, 0, 04755},
    };
    const std::vector<std::string> root_shell = {
        "--uid=0", "--gid=0", "--caps=all=eip", "--shell=/bin/sh", "--", "-c", "echo started"};
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        caller who = caller::nobody;
    } runs[] = {
        {{}, {}},
        {{"--print"}, {}},
        {{"--print"}, {"KELRUN_TRACE=1"}},
        {{"--help"}, {}},
        {root_shell, {}},
#ifndef __SANITIZE_ADDRESS__
        // Where the program cannot look at its own file, it refuses as well.
        // (A sanitizer runtime cannot start without /proc.)
        {root_shell, {}, caller::nobody_without_proc},
#endif
    };
    for (const auto& install : installs) {
        const InstalledCopy copy(install.owner, install.group, install.mode);
        for (const auto& run : runs) {
            SCOPED_TRACE(std::string(install.what) + ": " + testing::PrintToString(run.args));
            RunOptions options;
            options.binary = copy.path;
            options.env = run.env;
            options.before_exec = run_from(copy, run.who);
            const RunResult r = run_kelrun(run.args, options);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(own_lines(r.err), refusal);
            EXPECT_EQ(r.out, "");
        }
    }
}

// Started by root, a set-uid root copy changes no id: nothing is gained,
// and it runs.  A caller that already runs with an effective uid apart from
// its real one holds that privilege itself: the kernel marks the start
// secure as well, but the program's file gave nothing, and it runs too.
TEST(SetId, ACopyWhoseBitsGiveNothingRuns) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_applies_no_set_id);
    KELRUN_REQUIRE_ROOT();
    const InstalledCopy set_id(0, 0, 06755), plain(0, 0, 0755);
    const struct {
        const char* what;
        const InstalledCopy& copy;
        caller who;
        std::string is_uid;
    } cases[] = {
        {"root, set-uid and set-gid root", set_id, caller::root, "--is-uid=0"},
        {"ids apart, plain", plain, caller::ids_apart, "--is-uid=65534"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.binary = c.copy.path;
        options.before_exec = run_from(c.copy, c.who);
        const RunResult r = run_kelrun({c.is_uid, "--is-gid=0", "--current"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, run_kelrun({"--current"}).out);
    }
}

// The lowest capability in this process's bounding vector: the one the
// file grants must be able to reach the permitted set.
int bounded_capability() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapBnd:", 0) == 0) {
            const uint64_t bounding = std::stoull(line.substr(7), nullptr, 16);
            for (int cap = 0; cap < 64; ++cap)
                if (bounding & (uint64_t{1} << cap)) return cap;
        }
    return -1;
}

// A file capability raises the permitted set of whoever runs the binary,
// and the kernel marks that start secure as it marks a set-id one; the ids
// stay the caller's, and the run goes on.
TEST(SetId, FileCapabilitiesWithoutSetIdRun) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_applies_no_set_id);
    KELRUN_REQUIRE_ROOT();
    const int cap = bounded_capability();
    ASSERT_GE(cap, 0) << "an empty bounding vector";
    ASSERT_LT(cap, 32);
    const InstalledCopy copy(0, 0, 0755);
    write_file_caps(copy.path, {.revision = 2, .permitted = uint64_t{1} << cap});
    RunOptions options;
    options.binary = copy.path;
    options.before_exec = run_from(copy, caller::nobody);
    const std::string name = run_kelrun({"--decode=" + std::to_string(uint64_t{1} << cap)}).out;
    const std::string cap_name = name.substr(name.find('=') + 1, name.size() - name.find('=') - 2);
    const RunResult r = run_kelrun(
        {"--is-uid=65534", "--is-gid=65534", "--has-p=" + cap_name, "--current"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_of(r.out).at(0), "Current: " + cap_name + "+p");
}

}  // namespace
