// Where names come from, and what they may never give.  After "--chroot="
// the databases are the new root's files, read without loading any code
// from the root (its nsswitch.conf names a service module whose loading
// leaves a mark); a malformed entry gives no id in any build, whether it is
// read through the system's view (files bound over /etc in the child's own
// mount namespace) or from a new root; and a database that cannot be read
// says so instead of passing for one without the name.
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <velquor.h>

#include <filesystem>
#include <string>
#include <vector>

#include "credentials_test.h"
#include "harness/emulation.h"
#include "harness/scratch_dir.h"
#include "harness/tool_libc.h"

namespace {

const char* const mark = "kelrun-module-loaded";

// Every place the C library looks for a service module in a root without
// a loader cache.
const char* const module_dirs[] = {"lib", "usr/lib", "lib/" KELRUN_MULTIARCH,
                                   "usr/lib/" KELRUN_MULTIARCH, "lib64"};

// A root prepared by whoever can write to it: its own users and groups, and
// an nsswitch.conf that asks the marking module first.
struct PreparedRoot {
    ScratchDir dir{"prepared-root"};

    explicit PreparedRoot(const std::string& passwd, const std::string& group) {
        dir.add_file("etc/passwd", passwd, 0644);
        dir.add_file("etc/group", group, 0644);
        dir.add_file("etc/nsswitch.conf", "passwd: kelrunmark files\ngroup: kelrunmark files\n",
                     0644);
        for (const char* lib : module_dirs) {
            const std::string to = dir.add_dir(lib) + "/libnss_kelrunmark.so.2";
            std::filesystem::copy_file(NSS_MARK_MODULE, to);
        }
        dir.add_dir("proc");
    }
    bool module_loaded() const { return std::filesystem::exists(dir.at(mark)); }
    std::string chroot_arg() const { return "--chroot=" + dir.path; }

    // The root gets the system's /proc in the child's own mount namespace:
    // a sanitizer build checks for leaks at exit through it.
    RunOptions options() const {
        RunOptions options;
        options.before_exec = [proc = dir.at("proc")] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("/proc", proc.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                child_setup_failed("bind /proc into the prepared root");
        };
        return options;
    }
};

// The lines of a report from uid= to groups=, newlines included.
std::string id_lines(const std::string& out) {
    const size_t start = out.find("uid=");
    const size_t end = out.find("Guessed mode:");
    if (start == std::string::npos || end == std::string::npos) return "";
    return out.substr(start, end - start);
}

const char* const app_passwd = "app:x:4321:4322::/home/app:/bin/sh\n";
const char* const app_group = "app-g:x:4322:\ncrew:x:4323:app\n";

TEST(AccountFiles, NoLookupAfterARootChangeLoadsCode) {
    KELRUN_REQUIRE_ROOT();
    struct RootCase {
        std::vector<std::string> before;  // commands before the root change
        std::vector<std::string> after;
        int status;
        std::string err;
        std::string ids;
    };
    const std::string app_ids =
        "uid=4321(app) euid=4321(app)\ngid=4322(app-g)\ngroups=4322(app-g),4323(crew)\n";
    const RootCase cases[] = {
        {{}, {"--user=app", "--print"}, 0, "", app_ids},
        {{"--groups=root"}, {"--user=app", "--print"}, 0, "", app_ids},
        {{},
         {"--groups=crew,app-g", "--print"},
         0,
         "",
         "uid=0(?\?\?) euid=0(?\?\?)\ngid=0(?\?\?)\ngroups=4322(app-g),4323(crew)\n"},
        {{"--user=root"},
         {"--print"},
         0,
         "",
         "uid=0(?\?\?) euid=0(?\?\?)\ngid=0(?\?\?)\ngroups=0(?\?\?)\n"},
        {{}, {"--user=kelrun-nobody-here"}, 1, "User [kelrun-nobody-here] not known\n", ""},
        {{"--user=root"},
         {"--groups=kelrun-none"},
         1,
         "Failed to identify gid for group [kelrun-none]\n",
         ""},
    };
    for (const RootCase& c : cases) {
        const PreparedRoot root(app_passwd, app_group);
        const std::vector<std::string> args =
            concat(concat(c.before, {root.chroot_arg()}), c.after);
        SCOPED_TRACE(testing::PrintToString(args));
        const RunResult r = run_kelrun(args, root.options());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(without_reason_line(r.err), c.err);
        EXPECT_EQ(id_lines(r.out), c.ids);
        EXPECT_FALSE(root.module_loaded()) << "a service module of the new root ran";
    }
    // The trace's account of a refused --user= looks the user up too.
    const PreparedRoot root(app_passwd, app_group);
    const RunResult traced =
        run_kelrun({"--trace", root.chroot_arg(), "--user=kelrun-nobody-here"}, root.options());
    EXPECT_EQ(traced.status, 1);
    EXPECT_THAT(traced.err, testing::EndsWith("User [kelrun-nobody-here] not known\n"
                                              "kelrun: trace: [--user=kelrun-nobody-here] "
                                              "refused: no user [kelrun-nobody-here] in the "
                                              "user database\n"));
    EXPECT_FALSE(root.module_loaded()) << "a service module of the new root ran for the trace";
}

// One database with every kind of malformed line and the short lines the
// format allows.
const char* const mixed_passwd =
    "kr-nouid:x::4101::/a:/bin/sh\n"
    "kr-wrap0:x:4294967296:4101::/:/bin/sh\n"
    "kr-wrap1:x:4294967297:4101::/:/bin/sh\n"
    "kr-nochange:x:4294967295:4101::/:/bin/sh\n"
    "+::::::\n"
    "-kr-compat:x:4110:4110::/:/bin/sh\n"
    "kr-nogid:x:4102:::/:/bin/sh\n"
    "kr-biggid:x:4103:4294967296::/:/bin/sh\n"
    "kr-sign:x:+4104:4101::/:/bin/sh\n"
    "kr-neg:x:4105:-1::/:/bin/sh\n"
    "kr-hex:x:0x10:4101::/:/bin/sh\n"
    "::0:0::/:/bin/sh\n"
    "kr-short:x:4201:4202::/home/short\n"
    "kr-zero:x:004203:04204::/:/bin/sh\n"
    "kr-member:x:4205:4206::/:/bin/sh\n"
    "kr-dup:x:4207:4207::/first:/bin/sh\n"
    "kr-dup:x:4299:4299::/second:/bin/sh\n";
const char* const mixed_group =
    "g-noid:x::kr-member\n"
    "g-wrap:x:4294967296:kr-member\n"
    "g-neg:x:-5:kr-member\n"
    "+::::\n"
    "g-empty:x::\n"
    "g-nomem:x:4206\n"
    "g-ok:x:4208:kr-member,other\n"
    "g-zero:x:004209:kr-member\n";

struct EntryCase {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string ids;  // the report's id lines, when the run prints one
};

// Entries the GNU C library reads leniently, but to no harm: a sign before
// a number, and 4294967295, which no id change accepts.  The dynamic build
// asks it before any root change.
#ifdef KELRUN_TOOL_LIBC_MUSL
constexpr bool system_view_is_strict = true;
#else
constexpr bool system_view_is_strict = false;
#endif

std::vector<EntryCase> entry_cases(bool strict) {
    std::vector<EntryCase> cases;
    std::vector<const char*> users = {"kr-nouid",   "kr-wrap0",  "kr-wrap1", "+",
                                      "-kr-compat", "kr-compat", "kr-nogid", "kr-biggid",
                                      "kr-neg",     "kr-hex",    ""};
    if (strict) users.insert(users.end(), {"kr-nochange", "kr-sign"});
    for (const char* user : users)
        cases.push_back({{std::string("--user=") + user, "--print"},
                         1,
                         std::string("User [") + user + "] not known\n",
                         ""});
    for (const char* group : {"g-noid", "g-wrap", "g-neg", "+", "g-empty"})
        cases.push_back({{std::string("--groups=") + group, "--print"},
                         1,
                         std::string("Failed to identify gid for group [") + group + "]\n",
                         ""});
    cases.push_back(
        {{"--user=kr-short", "--print"},
         0,
         "",
         "uid=4201(kr-short) euid=4201(kr-short)\ngid=4202(?\?\?)\ngroups=4202(?\?\?)\n"});
    cases.push_back(
        {{"--user=kr-zero", "--print"},
         0,
         "",
         "uid=4203(kr-zero) euid=4203(kr-zero)\ngid=4204(?\?\?)\ngroups=4204(?\?\?)\n"});
    cases.push_back({{"--user=kr-member", "--print"},
                     0,
                     "",
                     "uid=4205(kr-member) euid=4205(kr-member)\ngid=4206(g-nomem)\n"
                     "groups=4206(g-nomem),4208(g-ok),4209(g-zero)\n"});
    cases.push_back({{"--user=kr-dup", "--print"},
                     0,
                     "",
                     "uid=4207(kr-dup) euid=4207(kr-dup)\ngid=4207(?\?\?)\ngroups=4207(?\?\?)\n"});
    cases.push_back({{"--user=kr-member", "--groups=g-zero,g-nomem", "--print"},
                     0,
                     "",
                     "uid=4205(kr-member) euid=4205(kr-member)\ngid=4206(g-nomem)\n"
                     "groups=4206(g-nomem),4209(g-zero)\n"});
    return cases;
}

void expect_entry_case(const EntryCase& c, const RunResult& r) {
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(without_reason_line(r.err), c.err);
    EXPECT_EQ(id_lines(r.out), c.ids);
}

// Files bound over the system's in the child's own mount namespace, with
// an nsswitch.conf that asks those files alone.
std::function<void()> bind_databases(const ScratchDir& dir) {
    return [passwd = dir.at("passwd"), group = dir.at("group"), nss = dir.at("nsswitch.conf")] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            child_setup_failed("private mount namespace");
        if (mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
            mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0 ||
            mount(nss.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
            child_setup_failed("bind the databases");
    };
}

TEST(AccountFiles, MalformedEntriesGiveNoIdThroughTheSystemsView) {
    KELRUN_REQUIRE_ROOT();
    ScratchDir dir("databases");
    dir.add_file("passwd", mixed_passwd, 0644);
    dir.add_file("group", mixed_group, 0644);
    dir.add_file("nsswitch.conf", "passwd: files\ngroup: files\n", 0644);
    RunOptions options;
    options.before_exec = bind_databases(dir);
    for (const EntryCase& c : entry_cases(system_view_is_strict)) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        expect_entry_case(c, run_kelrun(c.args, options));
    }
}

TEST(AccountFiles, MalformedEntriesGiveNoIdInANewRoot) {
    KELRUN_REQUIRE_ROOT();
    const PreparedRoot root(mixed_passwd, mixed_group);
    for (const EntryCase& c : entry_cases(true)) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        expect_entry_case(c, run_kelrun(concat({root.chroot_arg()}, c.args), root.options()));
    }
    EXPECT_FALSE(root.module_loaded());
}

// A database that is there but cannot be read: a file of /proc that only
// takes writes (even root cannot open it to read), bound over both.
TEST(AccountFiles, ALookupThatFailsSaysWhy) {
    KELRUN_REQUIRE_ROOT();
    const char* const unreadable = "/proc/sys/vm/drop_caches";
    ScratchDir dir("databases");
    dir.add_file("nsswitch.conf", "passwd: files\ngroup: files\n", 0644);
    const std::string nss = dir.at("nsswitch.conf");
    auto view = [nss, unreadable](std::vector<gid_t> groups) {
        return [nss, unreadable, groups] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(unreadable, "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
                mount(unreadable, "/etc/group", nullptr, MS_BIND, nullptr) != 0 ||
                mount(nss.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
                child_setup_failed("bind an unreadable database");
            if (setgroups(groups.size(), groups.data()) != 0) child_setup_failed("setgroups");
        };
    };
    const std::string denied = tool_strerror(EACCES);
    std::vector<gid_t> many;
    std::string many_named = "groups=";
    for (gid_t gid = 100; gid < 140; ++gid) {
        many.push_back(gid);
        // A piece at a time: g++ -O3 misreads a chain of + on strings as
        // an overlapping copy.
        if (gid != 100) many_named += ",";
        many_named += std::to_string(gid);
        many_named += "(<unreadable>)";
    }
    struct FailCase {
        std::vector<std::string> args;
        std::vector<gid_t> groups;
        int status;
        std::string err;
        std::string ids;
    };
    const FailCase cases[] = {
        {{"--user=root"}, {}, 1, "Unable to look up user [root]: " + denied + "\n", ""},
        {{"--groups=root"}, {}, 1, "Unable to look up group [root]: " + denied + "\n", ""},
        {{"--print"},
         {0, 7},
         0,
         "",
         "uid=0(<unreadable>) euid=0(<unreadable>)\ngid=0(<unreadable>)\n"
         "groups=0(<unreadable>),7(<unreadable>)\n"},
        {{"--print"},
         many,
         0,
         "",
         "uid=0(<unreadable>) euid=0(<unreadable>)\ngid=0(<unreadable>)\n" + many_named + "\n"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " in " + std::to_string(c.groups.size()) +
                     " groups");
        RunOptions options;
        options.before_exec = view(c.groups);
        const RunResult r = run_kelrun(c.args, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(without_reason_line(r.err), c.err);
        EXPECT_EQ(id_lines(r.out), c.ids);
    }
}

#ifdef KELRUN_TOOL_LIBC_MUSL
// Out of descriptors, the database cannot even be opened.  Only the static
// kelrun starts with none to spare: a dynamic one needs a descriptor for
// its loader to open the C library.
TEST(AccountFiles, ALookupOutOfDescriptorsSaysWhy) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_needs_descriptors);
    KELRUN_REQUIRE_ROOT();
    const std::string out_of = tool_strerror(EMFILE);
    const Case cases[] = {
        {.args = {"--user=root"},
         .status = 1,
         .err = "Unable to look up user [root]: " + out_of + "\n"},
        {.args = {"--groups=root"},
         .status = 1,
         .err = "Unable to look up group [root]: " + out_of + "\n"},
    };
    RunOptions options;
    options.before_exec = [] {
        const rlimit three = {3, 3};
        if (setrlimit(RLIMIT_NOFILE, &three) != 0) child_setup_failed("setrlimit");
    };
    for (const Case& c : cases) expect_case(c, options);
    // The report's names cannot be read either.
    const RunResult r = run_kelrun({"--print"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("\nuid=0(<unreadable>) euid=0(<unreadable>)\n"));
}
#endif

// What whoever prepared a root may put where its databases belong: a FIFO
// that no one writes to, the device of /dev/urandom, or a link to the
// root's own /dev/urandom.  None is a regular file, and none ends.
enum class Odd { fifo, device, link_to_device };

void make_odd(const PreparedRoot& root, const std::string& name, Odd kind) {
    const std::string path = root.dir.at(name);
    std::filesystem::remove(path);
    const dev_t urandom = makedev(1, 9);
    if (kind == Odd::fifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else if (kind == Odd::device) {
        ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0644, urandom), 0);
    } else {
        ASSERT_EQ(
            mknod(root.dir.add_dir("dev").append("/urandom").c_str(), S_IFCHR | 0644, urandom), 0);
        root.dir.add_link(name, "/dev/urandom");
    }
}

// Long enough for a loaded machine and a sanitizer build; a lookup that
// waits on a FIFO or reads a device never gets there.
constexpr int prompt_seconds = 10;

TEST(AccountFiles, ADatabaseThatIsNotARegularFileIsRefusedAtOnce) {
    KELRUN_REQUIRE_ROOT();
    struct OddCase {
        std::string file;  // the one that is not a regular file
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string ids;
    };
    const std::string unread_groups = "groups=4322(<unreadable>),4323(<unreadable>)";
    const OddCase cases[] = {
        {"etc/passwd",
         {"--user=app"},
         1,
         "Unable to look up user [app]: /etc/passwd is not a regular file\n",
         ""},
        {"etc/passwd",
         {"--groups=app-g,crew", "--print"},
         0,
         "",
         "uid=0(<unreadable>) euid=0(<unreadable>)\ngid=0(?\?\?)\n"
         "groups=4322(app-g),4323(crew)\n"},
        {"etc/group",
         {"--user=app"},
         1,
         "Unable to get group list for user: /etc/group is not a regular file\n",
         ""},
        {"etc/group",
         {"--groups=app-g"},
         1,
         "Unable to look up group [app-g]: /etc/group is not a regular file\n",
         ""},
        {"etc/group",
         {"--groups=4322,4323", "--print"},
         0,
         "",
         "uid=0(?\?\?) euid=0(?\?\?)\ngid=0(<unreadable>)\n" + unread_groups + "\n"},
        // Enough groups for the report to walk the database once.
        {"etc/group",
         {"--groups=4322,4323,4324,4325,4326", "--print"},
         0,
         "",
         "uid=0(?\?\?) euid=0(?\?\?)\ngid=0(<unreadable>)\n" + unread_groups +
             ",4324(<unreadable>),4325(<unreadable>),4326(<unreadable>)\n"},
    };
    for (const Odd kind : {Odd::fifo, Odd::device, Odd::link_to_device})
        for (const OddCase& c : cases) {
            const PreparedRoot root(app_passwd, app_group);
            make_odd(root, c.file, kind);
            const std::vector<std::string> args = concat({root.chroot_arg()}, c.args);
            SCOPED_TRACE(c.file + " of kind " + std::to_string(static_cast<int>(kind)) + ": " +
                         testing::PrintToString(args));
            RunOptions options = root.options();
            options.timeout_seconds = prompt_seconds;
            const RunResult r = run_kelrun(args, options);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(without_reason_line(r.err), c.err);
            EXPECT_EQ(id_lines(r.out), c.ids);
        }
}

// Root reads a file of mode 000 through cap_dac_override and
// cap_dac_read_search: the child gives both up, from the bounding vector
// too, so that kelrun, started as root, does not get them back.
void without_reading_past_modes() {
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) child_setup_failed("PR_CAPBSET_DROP");
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        child_setup_failed("clearing the ambient vector");
    cap_t caps = cap_get_proc();
    if (!caps || cap_clear_flag(caps, CAP_INHERITABLE) != 0 || cap_set_proc(caps) != 0)
        child_setup_failed("clearing the inheritable set");
    cap_free(caps);
}

// After a root change the tool reads the files itself, in both builds: a
// file it may not read is a failed lookup that says why, and a name the
// report cannot read is unreadable, not missing.
TEST(AccountFiles, FilesNoOneMayReadAfterARootChange) {
    KELRUN_REQUIRE_ROOT();
    const std::string denied = tool_strerror(EACCES);
    struct ModeCase {
        mode_t passwd_mode, group_mode;
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string ids;
    };
    const std::string unread_ids =
        "uid=0(<unreadable>) euid=0(<unreadable>)\ngid=0(<unreadable>)\n"
        "groups=4322(<unreadable>),4323(<unreadable>)";
    const ModeCase cases[] = {
        {0, 0, {"--user=app"}, 1, "Unable to look up user [app]: " + denied + "\n", ""},
        {0644, 0, {"--user=app"}, 1, "Unable to get group list for user: " + denied + "\n", ""},
        {0, 0, {"--groups=crew"}, 1, "Unable to look up group [crew]: " + denied + "\n", ""},
        {0, 0, {"--groups=4322,4323", "--print"}, 0, "", unread_ids + "\n"},
        {0,
         0,
         {"--groups=4322,4323,4324,4325,4326", "--print"},
         0,
         "",
         unread_ids + ",4324(<unreadable>),4325(<unreadable>),4326(<unreadable>)\n"},
        // The same files readable: what the failures above stand in for.
        {0644,
         0644,
         {"--groups=crew", "--print"},
         0,
         "",
         "uid=0(?\?\?) euid=0(?\?\?)\ngid=0(?\?\?)\ngroups=4323(crew)\n"},
    };
    for (const ModeCase& c : cases) {
        const PreparedRoot root(app_passwd, app_group);
        chmod(root.dir.at("etc/passwd").c_str(), c.passwd_mode);
        chmod(root.dir.at("etc/group").c_str(), c.group_mode);
        const std::vector<std::string> args = concat({root.chroot_arg()}, c.args);
        SCOPED_TRACE(testing::PrintToString(args) + " with modes " + std::to_string(c.passwd_mode) +
                     "/" + std::to_string(c.group_mode));
        RunOptions options = root.options();
        options.before_exec = [in_root = root.options().before_exec] {
            in_root();
            without_reading_past_modes();
        };
        const RunResult r = run_kelrun(args, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(without_reason_line(r.err), c.err);
        EXPECT_EQ(id_lines(r.out), c.ids);
    }
    // Nor does the trace take the unread database for one without the user.
    const PreparedRoot root(app_passwd, app_group);
    chmod(root.dir.at("etc/passwd").c_str(), 0);
    RunOptions options = root.options();
    options.before_exec = [in_root = root.options().before_exec] {
        in_root();
        without_reading_past_modes();
    };
    const RunResult traced = run_kelrun({"--trace", root.chroot_arg(), "--user=app"}, options);
    EXPECT_EQ(traced.status, 1);
    EXPECT_THAT(traced.err, testing::EndsWith("Unable to look up user [app]: " + denied +
                                              "\nkelrun: trace: [--user=app] refused (" + denied +
                                              "): user [app] could not be looked up\n"));
}

// A user whose own group names it as a member, in a group file that gives
// one id twice in a row and twice far apart: after a root change too, the
// started program holds each id once and the report shows each once.  (The
// same file before a root change is in user_database_test.cpp.)
const char* const split_passwd = "kelrun-split:x:424250:424260::/kelrun-split:/bin/sh\n";
const char* const split_group =
    "kelrun-split-own:x:424260:kelrun-split\n"
    "kelrun-split-crew:x:424261:daemon,kelrun-split\n"
    "kelrun-split-again:x:424261:kelrun-split\n"
    "kelrun-split-watch:x:424262:kelrun-split,daemon\n"
    "kelrun-split-crew-too:x:424261:kelrun-split\n"
    "kelrun-split-own-too:x:424260:kelrun-split\n";

TEST(AccountFiles, AfterARootChangeAUserHoldsEachGroupOnce) {
    KELRUN_REQUIRE_ROOT();
    const PreparedRoot root(split_passwd, split_group);
    const RunResult report =
        run_kelrun({root.chroot_arg(), "--user=kelrun-split", "--print"}, root.options());
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(id_lines(report.out),
              "uid=424250(kelrun-split) euid=424250(kelrun-split)\ngid=424260(kelrun-split-own)\n"
              "groups=424260(kelrun-split-own),424261(kelrun-split-crew),"
              "424262(kelrun-split-watch)\n");
}

TEST(AccountFiles, AfterARootChangeTheStartedProgramHoldsEachGroupOnce) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    KELRUN_REQUIRE_ROOT();
    const PreparedRoot root(split_passwd, split_group);
    std::filesystem::copy_file(SHOW_CWD_BINARY, root.dir.at("show_cwd"));
    // The program runs as the user, with no capability to pass a mode.
    chmod(root.dir.path.c_str(), 0755);
    chmod(root.dir.at("show_cwd").c_str(), 0755);
    const RunResult r = run_kelrun(
        {root.chroot_arg(), "--user=kelrun-split", "--shell=/show_cwd", "--", "/proc/self/status"},
        root.options());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(status_field(r.out, "Uid"), all_ids(424250));
    EXPECT_EQ(status_field(r.out, "Gid"), all_ids(424260));
    EXPECT_EQ(status_groups(r.out), (std::vector<gid_t>{424260, 424261, 424262}));
}

// A --groups= list's names are found in one read of the new root's group
// file: the first entry of a name wins over a later one and over a line
// before it that is no entry, a name that starts another is not that
// other, a name given twice is found twice, and the first name in the list
// that has no entry is the one the message names.
TEST(AccountFiles, AfterARootChangeGroupsFindsEveryNameOfTheList) {
    KELRUN_REQUIRE_ROOT();
    const PreparedRoot root("",
                            "kg-a:x::\n"
                            "kg-a:x:424301:\n"
                            "kg-ab:x:424302:\n"
                            "kg-b:x:424303:\n"
                            "kg-a:x:424399:\n"
                            "kg-c:x:424304:");
    struct ListCase {
        const char* list;
        int status;
        const char* groups_or_error;
    } cases[] = {
        {"kg-b,kg-a,5,kg-a,kg-c", 0,
         "groups=5(?\?\?),424301(kg-a),424301(kg-a),424303(kg-b),424304(kg-c)\n"},
        {"kg-ab", 0, "groups=424302(kg-ab)\n"},
        {"kg-a,kg-none,kg-b,kg-also-none", 1, "Failed to identify gid for group [kg-none]\n"},
        {"kg-also-none,kg-none", 1, "Failed to identify gid for group [kg-also-none]\n"},
        {"kg-c,kg-a:x", 1, "Failed to identify gid for group [kg-a:x]\n"},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.list);
        const RunResult r = run_kelrun(
            {root.chroot_arg(), std::string("--groups=") + c.list, "--print"}, root.options());
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            const std::string lines = id_lines(r.out);
            EXPECT_EQ(lines.substr(lines.find("groups=")), c.groups_or_error);
        } else {
            EXPECT_EQ(without_reason_line(r.err), c.groups_or_error);
        }
    }
}

// The bounds on one lookup's cost leave big databases alone: a hundred
// thousand users and groups, the user looked up last in both, and a group
// that lists every user.
TEST(AccountFiles, AHundredThousandEntriesAfterARootChange) {
    KELRUN_REQUIRE_ROOT();
    constexpr int entries = 100000;
    std::string passwd, group, everyone;
    for (int i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i), id = std::to_string(500000 + i);
        passwd += "u" + n + ":x:" + id + ":" + id + "::/home/u" + n + ":/bin/sh\n";
        group += "g" + n + ":x:" + id + ":u" + n + "\n";
        if (i) everyone += ",";
        everyone += "u" + n;
    }
    group += "everyone:x:700000:" + everyone + "\n";
    const PreparedRoot root(passwd, group);
    RunOptions options = root.options();
    options.timeout_seconds = 60;  // a sanitizer build under load
    const double start = now();
    const RunResult r = run_kelrun({root.chroot_arg(), "--user=u99999", "--print"}, options);
    const double seconds = now() - start;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(id_lines(r.out),
              "uid=599999(u99999) euid=599999(u99999)\ngid=599999(g99999)\n"
              "groups=599999(g99999),700000(everyone)\n");
    RecordProperty("seconds", std::to_string(seconds));
}

}  // namespace
