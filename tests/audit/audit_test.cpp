// The audit against the kernel: each finding is built in a child with
// kelrun's own commands and shown real by carrying out the route it names
// (taking back a saved uid 0, an exec that regains root, a program started
// after, a file-capability or set-uid copy, a file read through a group),
// and each control closes the route and shows the finding gone with it.
// Then the gate at every severity, failing closed on what it cannot see,
// and the form of the lines.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "explain_table.h"
#include "grades.h"
#include "harness/file_caps.h"
#include "harness/harness.h"
#include "harness/pid_target.h"
#include "harness/scratch_dir.h"

namespace {

const char* const severities[] = {"critical", "high", "medium", "low", "info"};

std::vector<std::string> audit_lines(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(out))
        if (line.rfind("audit: ", 0) == 0) lines.push_back(line);
    return lines;
}

// Whether the audit printed a finding line that starts with start (after
// "audit: ").
bool has_finding(const std::string& out, const std::string& start) {
    for (const std::string& line : audit_lines(out))
        if (line.rfind("audit: " + start, 0) == 0) return true;
    return false;
}

int rank_of(const std::string& severity) {
    for (int n = 0; n < 5; ++n)
        if (severity == severities[n]) return n;
    return -1;
}

// The lines in order of severity, worst first, and a summary that counts
// them; the worst severity found, or "none".
std::string checked_summary(const std::string& out) {
    const std::vector<std::string> lines = audit_lines(out);
    EXPECT_FALSE(lines.empty()) << out;
    if (lines.empty()) return "";
    std::map<std::string, int> counts;
    int last = 0;
    for (size_t n = 0; n + 1 < lines.size(); ++n) {
        std::istringstream words(lines[n].substr(7));
        std::string severity, id;
        words >> severity >> id;
        EXPECT_GE(rank_of(severity), last) << "out of order: " << lines[n];
        last = rank_of(severity);
        ++counts[severity];
    }
    const std::string worst =
        lines.size() > 1 ? lines[0].substr(7, lines[0].find(' ', 7) - 7) : std::string("none");
    std::string want = "audit: summary worst=" + worst;
    for (const char* severity : severities)
        want += std::string(" ") + severity + "=" + std::to_string(counts[severity]);
    EXPECT_EQ(lines.back(), want);
    return worst;
}

// A copy of the probe with file capabilities (revision 2), or set-uid
// root, in a directory every user may enter.
class AuditRoutes : public testing::Test {
  protected:
    void SetUp() override {
        KELRUN_REQUIRE_ROOT();
        KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
        chmod(dir_.path.c_str(), 0755);
        struct stat shadow;
        if (stat("/etc/shadow", &shadow) != 0 || (shadow.st_mode & S_IROTH) ||
            !(shadow.st_mode & S_IRGRP))
            KELRUN_SKIP("the routes read /etc/shadow, which must be group-readable only");
        shadow_gid_ = shadow.st_gid;
    }

    std::string copy(const std::string& name, mode_t mode, int fcap_flags = 0,
                     uint64_t permitted = 0, uint64_t inheritable = 0) {
        const std::string path = dir_.at(name);
        std::filesystem::copy_file(probe_, path);
        if (fcap_flags >= 0 && (permitted || inheritable))
            write_file_caps(path, {.revision = 2,
                                   .effective = (fcap_flags & VFS_CAP_FLAGS_EFFECTIVE) != 0,
                                   .permitted = permitted,
                                   .inheritable = inheritable});
        chmod(path.c_str(), mode);
        return path;
    }

    ScratchDir dir_{"audit"};
    const std::string probe_ = staged_program(AUDIT_PROBE_BINARY);
    gid_t shadow_gid_ = 0;
};

struct Route {
    const char* name;
    std::vector<std::string> state;
    std::string finding;                           // the start of its line, after "audit: "
    std::vector<std::string> route;                // carried out after the state
    std::string route_shows;                       // in standard output when the route works
    std::vector<std::vector<std::string>> closed;  // states with the route closed
    std::function<void()> before = nullptr;
    std::function<void()> before_closed = nullptr;
};

// For before_exec: the real uid 1000, effective and saved uid 0.
void real_uid_1000() {
    if (setresuid(1000, 0, 0) != 0) child_setup_failed("setresuid");
}

// For before_exec: root of a user namespace whose uid 0 is 1000 outside.
void namespace_root() {
    unshare_user_mapped_from_outside("0 1000 1\n", "0 1000 1\n");
    if (setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
        child_setup_failed("becoming the namespace's root");
}

// For before_exec: in a private mount namespace, a file of group 4242 that
// the group may write stands for /etc/passwd, on a mount that is read-only
// when asked: the file's mode then says yes and the kernel no.
std::function<void()> group_passwd(const std::string& file, bool read_only) {
    return [file, read_only] {
        bind_over(file.c_str(), "/etc/passwd");
        if (read_only &&
            mount(nullptr, "/etc/passwd", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            child_setup_failed("remounting read-only");
    };
}

TEST_F(AuditRoutes, EachFindingsRouteWorksUntilItIsClosed) {
    const std::string status = "--shell=" + probe_;
    const std::vector<std::string> read_shadow = {status, "--", "read", "/etc/shadow"};
    const std::string shadow_ok = "read /etc/shadow: ok";
    const uint64_t dac_read_search = bit(CAP_DAC_READ_SEARCH);
    const std::string fcap = copy("fcap", 0755, VFS_CAP_FLAGS_EFFECTIVE, dac_read_search);
    const std::string icap = copy("icap", 0755, VFS_CAP_FLAGS_EFFECTIVE, 0, dac_read_search);
    const std::string suid = copy("suid", 04755);
    const std::vector<std::string> nobody = {"--caps=cap_setuid,cap_setgid=ep", "--user=nobody",
                                             "--caps="};
    const std::string group = std::to_string(shadow_gid_);
    const std::string bounding = status_field(self_status(), "CapBnd");
    const std::string passwd = dir_.add_file("passwd", "app:x:10001:10001::/:/bin/sh\n", 0664);
    ASSERT_EQ(chown(passwd.c_str(), 0, 4242), 0);
    ASSERT_EQ(chmod(passwd.c_str(), 0664), 0);
    const std::vector<Route> routes = {
        {"a saved uid 0 is taken back (setuid(0) unprivileged sets the effective uid)",
         {"--caps=", "--uid=1000"},
         "critical uid-zero ids=saved",
         {"--uid=0", status, "--", "ids"},
         "uid=1000,0,0",
         {{"--uid=1000"}},
         real_uid_1000,
         real_uid_1000},
        {"an exec regains root's capabilities",
         {"--caps="},
         "critical root-regained-on-exec",
         {status, "--", "status"},
         "CapPrm:\t" + bounding,
         {{"--secbits=3", "--caps="}, {"--no-new-privs", "--caps="}}},
        {"an ambient capability reaches the program started after",
         {"--caps=cap_dac_read_search,cap_setuid,cap_setgid=ep cap_dac_read_search+i",
          "--user=nobody", "--addamb=cap_dac_read_search", "--caps=cap_dac_read_search=eip"},
         "critical cap name=cap_dac_read_search held=e,p,i,a",
         read_shadow,
         shadow_ok,
         {{"--caps=cap_dac_read_search,cap_setuid,cap_setgid=ep cap_dac_read_search+i",
           "--user=nobody", "--addamb=cap_dac_read_search", "--caps="}}},
        {"a capability held in a user namespace other than the initial one reaches no more",
         {"--caps=cap_dac_read_search=ep"},
         "critical cap name=cap_dac_read_search held=e,p",
         read_shadow,
         shadow_ok,
         {{"--caps=cap_dac_read_search=ep"}},
         nullptr,
         namespace_root},
        {"a bounding-only capability is raised by a file-capability program",
         nobody,
         "medium cap name=cap_dac_read_search held=latent",
         {"--shell=" + fcap, "--", "read", "/etc/shadow"},
         shadow_ok,
         {concat(nobody, {"--no-new-privs"}), concat({"--drop=cap_dac_read_search"}, nobody)}},
        {"an inheritable capability without ambient is taken up by a file's inheritable set",
         {"--caps=cap_setuid,cap_setgid=ep cap_dac_read_search+i", "--user=nobody",
          "--caps=cap_dac_read_search+i"},
         "medium inheritable-beyond-ambient caps=cap_dac_read_search",
         {"--shell=" + icap, "--", "read", "/etc/shadow"},
         shadow_ok,
         {{"--caps=cap_setuid,cap_setgid=ep cap_dac_read_search+i", "--user=nobody", "--caps="}}},
        {"keep-caps keeps the permitted set across the change from uid 0",
         {"--keep=1"},
         "medium keep-caps",
         {"--uid=1000", "--has-p=cap_dac_override"},
         "",
         {{"--keep=0"}}},
        {"no-suid-fixup keeps the permitted set across the change from uid 0",
         {"--secbits=4"},
         "medium no-suid-fixup",
         {"--uid=1000", "--has-p=cap_dac_override"},
         "",
         {{}}},
        {"unlocked securebits can be changed",
         {},
         "low securebits-unlocked bits=noroot,no-suid-fixup,keep-caps,no-ambient-raise",
         {"--secbits=1"},
         "",
         {{"--secbits=170"}}},
        {"without no-new-privs a set-uid program raises the ids",
         nobody,
         "medium no-new-privs-off",
         {"--shell=" + suid, "--", "ids"},
         "uid=65534,0,0",
         {concat(nobody, {"--no-new-privs"})}},
        {"a supplementary group reads a privileged file",
         {"--groups=" + group, "--gid=65534", "--uid=65534"},
         "high group-file group=" + group + " file=/etc/shadow access=read",
         read_shadow,
         shadow_ok,
         {{"--groups=65534", "--gid=65534", "--uid=65534"}}},
        {"the kernel's answer, not the mode, says what a group may write",
         {"--groups=4242", "--gid=65534", "--uid=65534"},
         "critical group-file group=4242 file=/etc/passwd access=write",
         {status, "--", "write", "/etc/passwd"},
         "write /etc/passwd: ok",
         {{"--groups=4242", "--gid=65534", "--uid=65534"}},
         group_passwd(passwd, false),
         group_passwd(passwd, true)},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        RunOptions open, closed;
        open.before_exec = r.before;
        closed.before_exec = r.before_closed;
        // A kelrun whose real and effective uids differ is undumpable: a
        // sanitizer's leak check cannot run in it.
        open.env = closed.env =
            std::vector<std::string>{"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
        const RunResult audit = run_kelrun(concat(r.state, {"--audit"}), open);
        ASSERT_EQ(audit.status, 0) << audit.err;
        EXPECT_TRUE(has_finding(audit.out, r.finding)) << audit.out;
        const RunResult route = run_kelrun(concat(r.state, r.route), open);
        EXPECT_EQ(route.status, 0) << route.err << route.out;
        EXPECT_THAT(route.out, testing::HasSubstr(r.route_shows));
        for (const std::vector<std::string>& state : r.closed) {
            const RunResult gone = run_kelrun(concat(state, {"--audit"}), closed);
            ASSERT_EQ(gone.status, 0) << gone.err;
            EXPECT_FALSE(has_finding(gone.out, r.finding)) << gone.out;
            const RunResult refused = run_kelrun(concat(state, r.route), closed);
            EXPECT_FALSE(refused.status == 0 &&
                         refused.out.find(r.route_shows) != std::string::npos)
                << "the route still works: " << refused.out << refused.err;
        }
    }
}

// A user namespace's root is graded as what it reaches: its own namespace.
TEST_F(AuditRoutes, InAUserNamespaceRootAndItsCapabilitiesAreGradedLowerAndSaySo) {
    RunOptions options;
    options.before_exec = namespace_root;
    const RunResult r = run_kelrun({"--audit"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_finding(r.out, "medium uid-zero ids=real,effective,saved,fs ns=child"))
        << r.out;
    EXPECT_TRUE(has_finding(
        r.out, "medium cap name=cap_sys_admin held=e,p route=administer-system ns=child"))
        << r.out;
    EXPECT_TRUE(has_finding(r.out, "info user-namespace initial=no")) << r.out;
    EXPECT_FALSE(has_finding(r.out, "critical")) << r.out;
    checked_summary(r.out);
}

// For before_exec, as root: a user namespace whose id INSIDE is root's own
// outside (uid and gid), as "unshare -r" makes it for 0 when root runs it,
// entered as that id.
void namespace_mapping_root_to(unsigned inside) {
    const std::string map = std::to_string(inside) + " 0 1\n";
    unshare_user_mapped_from_outside(map, map);
    if (setresgid(inside, inside, inside) != 0 || setresuid(inside, inside, inside) != 0)
        child_setup_failed("becoming the id that is root's outside");
}

// A namespace that maps root's ids owns root's files, and its capabilities
// reach them: the id that is root's outside is graded as root, whatever
// its number inside, and writes them.  The namespace of an ordinary user
// stays graded lower, and does not.
TEST(AuditStates, AnIdThatIsRootsOutsideIsGradedAsRoot) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_makes_no_user_namespace);
    KELRUN_REQUIRE_ROOT();
    ScratchDir dir{"audit"};
    chmod(dir.path.c_str(), 0755);
    const std::string secret = dir.add_file("secret", "root's own\n", 0600);
    const std::vector<std::string> write_it = {"--shell=/bin/sh", "--", "-c",
                                               "echo more >> " + secret};
    for (const unsigned inside : {0u, 1000u}) {
        SCOPED_TRACE(inside);
        RunOptions of_root;
        of_root.before_exec = [inside] { namespace_mapping_root_to(inside); };
        const RunResult audit = run_kelrun({"--audit"}, of_root);
        ASSERT_EQ(audit.status, 0) << audit.err;
        EXPECT_TRUE(
            has_finding(audit.out, "critical uid-zero ids=real,effective,saved,fs ns=child"))
            << audit.out;
        checked_summary(audit.out);
        EXPECT_EQ(run_kelrun({"--audit-max=medium"}, of_root).status, 1);
        EXPECT_EQ(run_kelrun(write_it, of_root).status, 0);
    }

    RunOptions of_user;
    of_user.before_exec = namespace_root;
    const RunResult lower = run_kelrun({"--audit"}, of_user);
    EXPECT_TRUE(has_finding(lower.out, "medium uid-zero ids=real,effective,saved,fs ns=child"))
        << lower.out;
    EXPECT_NE(run_kelrun(write_it, of_user).status, 0);
}

// The state whose worst finding is each severity in turn: an ordinary
// user under no-new-privs with an empty bounding vector and one permitted
// capability, or none and a seccomp filter.
std::vector<std::string> user_holding(const std::string& cap) {
    return {"--caps=cap_setuid,cap_setgid,cap_setpcap" + (cap.empty() ? "" : "," + cap) + "=ep",
            "--user=nobody", "--drop=all", "--no-new-privs",
            "--caps=" + (cap.empty() ? "" : cap + "=p")};
}

void allow_all_filter() {
    static const sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
    load_seccomp_filter(allow, 1);
}

TEST(AuditGate, FailsAboveTheGivenSeverityAndNamesTheWorstFindings) {
    KELRUN_REQUIRE_ROOT();
    struct State {
        const char* worst;
        std::vector<std::string> args;
        std::string names;  // of the worst findings in the gate's message
        bool filtered;
    };
    const std::vector<State> states = {
        {"critical", {}, "uid-zero, root-regained-on-exec, cap_chown, ", false},
        {"high", user_holding("cap_net_admin"), "cap_net_admin\n", false},
        {"medium", user_holding("cap_kill"), "cap_kill\n", false},
        {"low", user_holding("cap_net_bind_service"), "cap_net_bind_service, seccomp\n", false},
        {"info", user_holding(""), "", true},
    };
    for (State s : states) {
        SCOPED_TRACE(s.worst);
        RunOptions options;
        // qemu-user answers no seccomp query: the fact is unobservable
        // there, a finding that comes first at its grade.
        if (target_emulator() != nullptr && s.names == "cap_net_bind_service, seccomp\n")
            s.names = "unobservable seccomp, cap_net_bind_service\n";
        if (s.filtered) {
            // qemu-user loads no filter; the other states still run there.
            if (target_emulator() != nullptr || seccomp_arch == 0) continue;
            options.before_exec = allow_all_filter;
        }
        EXPECT_EQ(checked_summary(run_kelrun(concat(s.args, {"--audit"}), options).out), s.worst);
        for (const char* most : severities) {
            SCOPED_TRACE(most);
            const RunResult r =
                run_kelrun(concat(s.args, {"--audit-max=" + std::string(most)}), options);
            if (rank_of(most) <= rank_of(s.worst)) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_THAT(r.err,
                            testing::StartsWith(std::string("kelrun: audit finds ") + s.worst +
                                                " above " + most + ": " + s.names));
            }
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(AuditGate, AnUnknownSeverityIsRefusedWithTheList) {
    expect_refusals(
        {{.args = {"--audit-max=severe"},
          .err =
              "kelrun: unknown severity 'severe' (severities: critical, high, medium, low, info)\n"},
         {.args = {"--audit-max="},
          .err = "kelrun: unknown severity '' (severities: critical, high, medium, low, info)\n"},
         {.args = {"--audit-max=HIGH\x1b"},
          .err = "kelrun: unknown severity 'HIGH\\x1b' (severities: critical, high, medium, low, "
                 "info)\n"}},
        {});
}

// A read the kernel refuses hides what it would have shown: the audit
// says so, graded as the worst it could hide, and the gate fails closed.
TEST(AuditGate, AFactThatCannotBeReadFailsTheGateClosed) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_SECCOMP();
    struct Hidden {
        const char* fact;
        std::function<void()> before;
    };
    const std::vector<Hidden> hidden = {
        {"bounding-vector", [] { fail_bounding_reads_before_last(EPERM); }},
#ifdef SYS_getgroups32
        {"groups", [] { fail_every_call(SYS_getgroups32, EPERM); }},
#else
        {"groups", [] { fail_every_call(SYS_getgroups, EPERM); }},
#endif
    };
    // The state behind the refusal is harmless: an ordinary user holding
    // nothing, under no-new-privs (which the filters set as well).
    const std::vector<std::string> harmless = {"--no-new-privs"};
    for (const Hidden& h : hidden) {
        SCOPED_TRACE(h.fact);
        RunOptions options;
        options.before_exec = [&h] {
            become_nobody();
            h.before();
        };
        const RunResult audit = run_kelrun(concat(harmless, {"--audit"}), options);
        ASSERT_EQ(audit.status, 0) << audit.err;
        EXPECT_TRUE(has_finding(audit.out, std::string("critical unobservable fact=") + h.fact))
            << audit.out;
        const RunResult gate = run_kelrun(concat(harmless, {"--audit-max=low"}), options);
        EXPECT_EQ(gate.status, 1);
        EXPECT_THAT(gate.err, testing::HasSubstr(std::string("unobservable ") + h.fact));
        // The same state, readable, passes.
        const RunResult readable = run_kelrun(concat(harmless, {"--audit-max=low"}), as_nobody());
        EXPECT_EQ(readable.status, 0) << readable.err;
    }
}

// For before_exec, as root: uid and gid 65534 holding cap_net_admin in
// every set and the ambient vector (a change of uid away from 0 empties
// that vector, so it is raised after), then every PR_CAP_AMBIENT call
// refused, so that the vector cannot be read.
void hide_ambient_net_admin() {
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
        child_setup_failed("becoming uid 65534 with capabilities kept");
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    data[0].effective = data[0].permitted = data[0].inheritable = 1u << CAP_NET_ADMIN;
    if (syscall(SYS_capset, &header, data) != 0) child_setup_failed("capset");
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) != 0)
        child_setup_failed("raising cap_net_admin in the ambient vector");
    fail_call_when(SYS_prctl, 0, PR_CAP_AMBIENT, EPERM);
}

// An ambient vector that cannot be read may hold whatever is both
// permitted and inheritable, which a program started next keeps: the gate
// on that start fails closed, and the program does start with it.  With
// nothing inheritable the vector is empty, as the kernel has it, and the
// gate passes.
TEST(AuditGate, AnUnreadAmbientVectorFailsTheGateOnAStartClosed) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_SECCOMP();
    RunOptions options;
    options.before_exec = hide_ambient_net_admin;
    const std::vector<std::string> start = {"--preview=/bin/cat"};
    const RunResult audit = run_kelrun(concat(start, {"--audit"}), options);
    ASSERT_EQ(audit.status, 0) << audit.err;
    EXPECT_TRUE(has_finding(audit.out, "high unobservable fact=ambient-vector")) << audit.out;
    const RunResult gate = run_kelrun(concat(start, {"--audit-max=medium"}), options);
    EXPECT_EQ(gate.status, 1) << gate.out;
    EXPECT_THAT(gate.err, testing::HasSubstr("high above medium: unobservable ambient-vector"));
    const RunResult started = run_kelrun(then_show_status(), options);
    EXPECT_THAT(started.out, testing::HasSubstr("CapAmb:\t0000000000001000\n")) << started.err;

    const std::vector<std::string> none = {"--inh=", "--preview=/bin/cat", "--audit-max=medium"};
    const RunResult empty = run_kelrun(concat(none, then_show_status()), options);
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_THAT(empty.out, testing::HasSubstr("CapAmb:\t0000000000000000\n")) << empty.err;
}

// For before_exec, as root and with no-new-privs off, so that file
// capabilities still count: every call of system call NUMBER fails with
// ERROR.
void refuse_every(long number, int error) {
    const sock_filter code[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
    };
    load_seccomp_filter(code, sizeof code / sizeof code[0]);
}

// A program whose status or file capabilities cannot be read (refused as
// execve never is) may start with more than predicted: the gate on its
// start fails closed, and it does start with its file capabilities.
TEST(AuditGate, AProgramThatCannotBeReadFailsTheGateOnItsStartClosed) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_SECCOMP();
    ScratchDir dir{"audit"};
    chmod(dir.path.c_str(), 0755);
    const std::string fcap = dir.at("fcap");
    std::filesystem::copy_file(staged_program(AUDIT_PROBE_BINARY), fcap);
    write_file_caps(fcap,
                    {.revision = 2, .effective = true, .permitted = bit(CAP_DAC_READ_SEARCH)});
    chmod(fcap.c_str(), 0755);
    // Ids by number: a C library may stat the account files through the
    // statx a filter refuses here.
    const std::vector<std::string> nothing = {"--groups=65534", "--gid=65534", "--uid=65534",
                                              "--caps="};
    const struct {
        long number;
        int error;
    } refusals[] = {{SYS_getxattr, EPERM}, {SYS_getxattr, ENOSYS}, {SYS_statx, EPERM}};
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(std::to_string(refusal.number) + " " + strerror(refusal.error));
        RunOptions options;
        options.before_exec = [&refusal] { refuse_every(refusal.number, refusal.error); };
        const RunResult gate =
            run_kelrun(concat(nothing, {"--preview=" + fcap, "--audit-max=medium"}), options);
        EXPECT_EQ(gate.status, 1) << gate.out;
        EXPECT_THAT(gate.err,
                    testing::HasSubstr("critical above medium: unobservable program-file"));
        // A lookup refused so is no file capability the bounding vector refuses.
        if (refusal.number == SYS_statx) {
            EXPECT_EQ(gate.out,
                      "preview: [" + fcap + "] would be refused (Operation not permitted)\n");
        }
        const RunResult started =
            run_kelrun(concat(nothing, {"--shell=" + fcap, "--", "status"}), options);
        EXPECT_THAT(started.out, testing::HasSubstr("CapEff:\t0000000000000004\n")) << started.err;
    }
    // Readable, the same start is predicted with its capability.
    const RunResult readable = run_kelrun(concat(nothing, {"--preview=" + fcap, "--audit"}));
    EXPECT_TRUE(has_finding(readable.out, "critical cap name=cap_dac_read_search held=e,p"))
        << readable.out;
    EXPECT_FALSE(has_finding(readable.out, "critical unobservable")) << readable.out;
}

// For before_exec, as root: a user namespace that maps no id, whose
// process shows the overflow ids and is still root outside.
void unmapped_namespace() {
    if (unshare(CLONE_NEWUSER) != 0) child_setup_failed("unshare(CLONE_NEWUSER)");
}

// Ids the namespace does not map stand for credentials outside it that
// nothing inside can read: the audit says so and the gate fails closed;
// the route is root's own file read through them.  A namespace that maps
// its ids from an ordinary user has no such finding, and no such route.
TEST(AuditGate, IdsTheNamespaceDoesNotMapFailTheGateClosed) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_makes_no_user_namespace);
    KELRUN_REQUIRE_ROOT();
    ScratchDir dir{"audit"};
    chmod(dir.path.c_str(), 0755);
    const std::string secret = dir.add_file("secret", "root's own\n", 0600);
    const std::vector<std::string> read_it = {"--shell=/bin/cat", "--", secret};
    RunOptions unmapped;
    unmapped.before_exec = unmapped_namespace;
    const RunResult audit = run_kelrun({"--audit"}, unmapped);
    ASSERT_EQ(audit.status, 0) << audit.err;
    EXPECT_TRUE(has_finding(audit.out, "critical unobservable fact=unmapped-uid")) << audit.out;
    EXPECT_TRUE(has_finding(audit.out, "high unobservable fact=unmapped-gid")) << audit.out;
    checked_summary(audit.out);
    const RunResult gate = run_kelrun({"--audit-max=high"}, unmapped);
    EXPECT_EQ(gate.status, 1) << gate.out;
    EXPECT_THAT(gate.err, testing::HasSubstr("critical above high: unobservable unmapped-uid"));
    EXPECT_EQ(run_kelrun(read_it, unmapped).out, "root's own\n");

    RunOptions mapped;
    mapped.before_exec = namespace_root;
    const RunResult control = run_kelrun({"--audit"}, mapped);
    EXPECT_FALSE(has_finding(control.out, "critical unobservable")) << control.out;
    EXPECT_FALSE(has_finding(control.out, "high unobservable")) << control.out;
    EXPECT_NE(run_kelrun(read_it, mapped).status, 0);
}

TEST(AuditStates, AnOrdinaryUsersNoprivStateHasNothingAboveLow) {
    KELRUN_REQUIRE_ROOT();
    const RunResult r = run_kelrun(
        {"--user=nobody", "--groups=65534", "--mode=NOPRIV", "--audit", "--audit-max=low"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::string worst = checked_summary(r.out);
    EXPECT_LE(rank_of("low"), rank_of(worst)) << r.out;
}

TEST(AuditStates, ADefaultRootShellsFindingsStartWithCritical) {
    KELRUN_REQUIRE_ROOT();
    const RunResult r = run_kelrun({"--audit"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(checked_summary(r.out), "critical");
    EXPECT_THAT(r.out,
                testing::StartsWith("audit: critical uid-zero ids=real,effective,saved,fs\n"));
}

TEST(AuditStates, SeccompModeAndFilterCount) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_SECCOMP();
    EXPECT_TRUE(has_finding(run_kelrun({"--audit"}).out, "low seccomp mode=off"));
    RunOptions options;
    options.before_exec = [] {
        allow_all_filter();
        allow_all_filter();
    };
    const RunResult r = run_kelrun({"--audit"}, options);
    EXPECT_TRUE(has_finding(r.out, "info seccomp mode=filter filters=2")) << r.out;
    EXPECT_FALSE(has_finding(r.out, "low seccomp")) << r.out;
}

// A long group list puts the status file's later lines, the filter count
// among them, past any buffer of a fixed size: the count is still read.
TEST(AuditStates, TheFilterCountIsReadPastALongGroupList) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_SECCOMP();
    RunOptions options;
    options.before_exec = [] {
        std::vector<gid_t> groups(4000);
        for (size_t n = 0; n < groups.size(); ++n) groups[n] = static_cast<gid_t>(n + 1);
        if (setgroups(groups.size(), groups.data()) != 0) child_setup_failed("setgroups");
        allow_all_filter();
    };
    const RunResult r = run_kelrun({"--audit"}, options);
    EXPECT_TRUE(has_finding(r.out, "info seccomp mode=filter filters=1")) << r.out;
    EXPECT_FALSE(has_finding(r.out, "info unobservable fact=seccomp-filters")) << r.out;
}

}  // namespace

namespace {

// "--preview=" says what the kernel would do, starting nothing; after it
// the audit judges that state.
TEST_F(AuditRoutes, APreviewSaysWhatTheKernelWouldDoAndTheAuditJudgesIt) {
    const std::string plain = copy("plain", 0644);
    const std::string fcap = copy("fcap", 0755, VFS_CAP_FLAGS_EFFECTIVE, bit(CAP_DAC_READ_SEARCH));
    expect_case({.args = {"--preview=/nonexistent-kelrun/program"},
                 .out = "preview: [/nonexistent-kelrun/program] would be refused (No such file or "
                        "directory)\n"});
    expect_case({.args = {"--user=nobody", "--preview=" + plain},
                 .out = "preview: [" + plain + "] would be refused (Permission denied)\n"});
    expect_case({.args = {"--drop=cap_dac_read_search", "--preview=" + fcap},
                 .out = "preview: [" + fcap +
                        "] would be refused (Operation not permitted): the bounding vector does "
                        "not allow all of its file capabilities\n"});

    const std::vector<std::string> server = {
        "--caps=cap_net_bind_service,cap_setuid,cap_setgid=ep cap_net_bind_service+i",
        "--user=nobody", "--addamb=cap_net_bind_service"};
    const RunResult now = run_kelrun(concat(server, {"--audit"}));
    EXPECT_TRUE(has_finding(now.out, "critical cap name=cap_setuid held=e,p")) << now.out;
    const RunResult started = run_kelrun(concat(server, {"--preview=" + probe_, "--audit"}));
    ASSERT_EQ(started.status, 0) << started.err;
    EXPECT_THAT(started.out, testing::HasSubstr("preview: [" + probe_ +
                                                "] starts with e=cap_net_bind_service "
                                                "p=cap_net_bind_service i=cap_net_bind_service "));
    EXPECT_THAT(started.out, testing::HasSubstr("preview: [" + probe_ +
                                                "] loses p=cap_setgid,cap_setuid ambient=none\n"));
    EXPECT_TRUE(has_finding(started.out, "low cap name=cap_net_bind_service held=e,p,i,a"))
        << started.out;
    EXPECT_TRUE(has_finding(started.out, "medium cap name=cap_setuid held=latent")) << started.out;
    EXPECT_EQ(checked_summary(started.out), "medium");
    // The preview judges one audit; the next is of this process again.
    const RunResult again =
        run_kelrun(concat(server, {"--preview=" + probe_, "--audit-max=medium", "--audit"}));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(checked_summary(again.out), "critical");
}

// For before_exec: in a private mount namespace, a nosuid tmpfs on dir
// holding copies of files (their modes and file capabilities with them).
std::function<void()> nosuid_tmpfs_with(const std::string& dir, std::vector<std::string> files) {
    return [dir, files] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("kelrun-nosuid", dir.c_str(), "tmpfs", MS_NOSUID, "mode=0755") != 0)
            child_setup_failed("mounting a nosuid tmpfs in a private mount namespace");
        for (const std::string& from : files) {
            const std::string to = dir + from.substr(from.rfind('/'));
            struct stat status;
            char data[65536], caps[XATTR_CAPS_SZ_3];
            const int in = open(from.c_str(), O_RDONLY), out = creat(to.c_str(), 0700);
            if (in < 0 || out < 0 || fstat(in, &status) != 0)
                child_setup_failed("copying into the tmpfs");
            for (ssize_t got; (got = read(in, data, sizeof data)) > 0;)
                if (write(out, data, static_cast<size_t>(got)) != got)
                    child_setup_failed("copying into the tmpfs");
            const ssize_t size = fgetxattr(in, "security.capability", caps, sizeof caps);
            const size_t caps_size = size > 0 ? static_cast<size_t>(size) : 0;
            if (caps_size && fsetxattr(out, "security.capability", caps, caps_size, 0) != 0)
                child_setup_failed("copying file capabilities into the tmpfs");
            // After the data, which would clear the set-id bits.
            if (fchmod(out, status.st_mode & 07777) != 0)
                child_setup_failed("copying the mode into the tmpfs");
            close(in);
            close(out);
        }
    };
}

// A nosuid mount voids a program's set-id bits and file capabilities
// before no-new-privs is asked, and the preview names it as the cause;
// the same copies on an ordinary mount are honoured, and say nothing of it.
TEST_F(AuditRoutes, APreviewOnANosuidMountSaysTheMountVoidsSetIdBitsAndFileCapabilities) {
    const std::string suid = copy("suid", 04755);
    const std::string fcap = copy("fcap", 0755, VFS_CAP_FLAGS_EFFECTIVE, bit(CAP_DAC_READ_SEARCH));
    const std::string nosuid = dir_.at("nosuid");
    std::filesystem::create_directory(nosuid);
    struct Row {
        const char* name;
        std::string program;
        std::vector<std::string> commands;
        std::vector<std::string> on_nosuid, on_plain;  // lines, or their starts, in standard output
    };
    const std::string with_caps = "e=cap_dac_read_search p=cap_dac_read_search ";
    const std::vector<Row> rows = {
        {"a set-uid root copy",
         suid,
         {"--uid=1000"},
         {"uid=1000,1000,1000 ", "] set-id bits ignored on a nosuid mount\n"},
         {"uid=1000,0,0 "}},
        {"a file-capability copy",
         fcap,
         {"--uid=1000"},
         {"] starts with e=none p=none ", "] file capabilities ignored on a nosuid mount\n"},
         {"] starts with " + with_caps}},
        {"a set-uid root copy under no-new-privs",
         suid,
         {"--uid=1000", "--no-new-privs"},
         {"uid=1000,1000,1000 ", "] set-id bits ignored on a nosuid mount\n"},
         {"uid=1000,1000,1000 ", "] set-id bits ignored under no-new-privs\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = row.program.substr(row.program.rfind('/'));
        RunOptions on_tmpfs;
        on_tmpfs.before_exec = nosuid_tmpfs_with(nosuid, {suid, fcap});
        const RunResult voided =
            run_kelrun(concat(row.commands, {"--preview=" + nosuid + name}), on_tmpfs);
        ASSERT_EQ(voided.status, 0) << voided.err;
        for (const std::string& text : row.on_nosuid)
            EXPECT_THAT(voided.out, testing::HasSubstr(text)) << voided.out;
        EXPECT_THAT(voided.out, testing::Not(testing::HasSubstr("under no-new-privs")));
        const RunResult honoured = run_kelrun(concat(row.commands, {"--preview=" + row.program}));
        ASSERT_EQ(honoured.status, 0) << honoured.err;
        for (const std::string& text : row.on_plain)
            EXPECT_THAT(honoured.out, testing::HasSubstr(text)) << honoured.out;
        EXPECT_THAT(honoured.out, testing::Not(testing::HasSubstr("nosuid")));
    }
}

// A refused preview ends the one before it: the next audit is of this
// process, not of the program an earlier preview named.
TEST_F(AuditRoutes, ARefusedPreviewLeavesTheAuditToThisProcess) {
    const std::string fcap = copy("fcap", 0755, VFS_CAP_FLAGS_EFFECTIVE, bit(CAP_DAC_READ_SEARCH));
    const std::vector<std::string> state = {"--user=nobody", "--caps=", "--preview=" + fcap};
    const RunResult started = run_kelrun(concat(state, {"--audit"}));
    EXPECT_TRUE(has_finding(started.out, "critical cap name=cap_dac_read_search held=e,p"))
        << started.out;
    const std::vector<std::string> refused =
        concat(state, {"--preview=/nonexistent-kelrun/program"});
    const RunResult now = run_kelrun(concat(refused, {"--audit"}));
    EXPECT_FALSE(has_finding(now.out, "critical")) << now.out;
    EXPECT_EQ(checked_summary(now.out), "medium");
    const RunResult gate = run_kelrun(concat(refused, {"--audit-max=medium"}));
    EXPECT_EQ(gate.status, 0) << gate.err;
}

// The preview names every supplementary group, however long the list.
TEST_F(AuditRoutes, APreviewNamesEveryGroup) {
    std::string list;
    for (int gid = 100000; gid < 103000; ++gid) {
        if (!list.empty()) list += ",";
        list += std::to_string(gid);
    }
    const RunResult r = run_kelrun({"--groups=" + list, "--preview=" + probe_});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty()) << r.out;
    const std::string& line = lines[0];
    const size_t at = line.find(" groups=");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(line.substr(at + 8), list);
}

}  // namespace

namespace {

// The grading table has an entry for each capability the explanation
// table explains, and the manual's AUDIT section lists every route with
// its grade as the table has it.
TEST(GradeTable, OneEntryForEachExplainedCapabilityAndTheManualListsThemAll) {
    EXPECT_EQ(cap_grade_entries, explain_entries);
    std::ifstream file(KELRUN_MANUAL_PAGE);
    std::stringstream page;
    page << file.rdbuf();
    std::string text = page.str();
    // The manual's "\-" read as the "-" it prints, built piece by piece
    // (a replace in place trips an optimizer's false overlap warning).
    std::string plain;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == '-') ++at;
        plain += text[at];
    }
    text = plain;
    for (int cap = 0; cap < cap_grade_entries; ++cap) {
        const CapGrade& grade = cap_grade(cap);
        std::string entry = cap_name(cap) + " " + grade.route;
        if (grade.severity != Severity::critical)
            entry += std::string(" (") + severity_name(grade.severity) + ")";
        EXPECT_THAT(text,
                    testing::HasSubstr(entry + (cap + 1 < cap_grade_entries ? ",\n" : ";\n")));
    }
    EXPECT_STREQ(cap_grade(cap_grade_entries).route, "unknown-capability");
}

}  // namespace

namespace {

// The finding lines of an audit without the summary and without those that
// rest on the securebits or keep-caps, which the kernel shows no other
// process: what an audit from outside shares with the process's own.  Under
// an emulator, which answers no seccomp query, the seccomp line goes too.
std::vector<std::string> shared_findings(const std::string& out) {
    std::vector<std::string> kept;
    for (const std::string& line : audit_lines(out)) {
        const std::string finding = line.substr(line.find(' ', 7) + 1);
        bool hidden = line.rfind("audit: summary ", 0) == 0;
        for (const char* start : {"unobservable fact=securebits", "unobservable fact=keep-caps",
                                  "keep-caps ", "no-suid-fixup ", "securebits-unlocked "})
            hidden = hidden || finding.rfind(start, 0) == 0;
        if (target_emulator() && finding.find("seccomp") != std::string::npos) hidden = true;
        if (!hidden) kept.push_back(line);
    }
    return kept;
}

// The worst severity among the lines of an audit that the securebits or
// keep-caps stand behind, "none" when there are none.
std::string worst_hidden(const std::string& out) {
    const std::vector<std::string> shared = shared_findings(out);
    std::string worst = "none";
    for (const std::string& line : audit_lines(out)) {
        if (std::find(shared.begin(), shared.end(), line) != shared.end()) continue;
        const std::string severity = line.substr(7, line.find(' ', 7) - 7);
        if (rank_of(severity) >= 0 && (worst == "none" || rank_of(severity) < rank_of(worst)))
            worst = severity;
    }
    return worst;
}

struct Subject {
    const char* name;
    std::vector<std::string> prefix;  // a program that starts kelrun
    std::vector<std::string> state;
    std::function<void()> before_exec = nullptr;
    bool native_only = false;  // what the emulator cannot give (a foreign program, a namespace)
};

// A process in each state, audited from outside by "--pid=", has the
// findings it has of itself, the securebits and keep-caps aside; the gate
// on it fails where its own audit does, and wherever those facts it cannot
// see could hide worse.  The states hold a user namespace that maps ids
// elsewhere, whose ids are judged as that namespace has them, and a mount
// namespace whose /etc/passwd is another file, found under the process's
// root.
TEST(PidAudit, AnotherProcessHasTheFindingsItHasOfItself) {
    KELRUN_REQUIRE_ROOT();
    ScratchDir dir{"audit"};
    chmod(dir.path.c_str(), 0755);
    const std::string passwd = dir.add_file("passwd", "app:x:10001:10001::/:/bin/sh\n", 0664);
    ASSERT_EQ(chown(passwd.c_str(), 0, 4242), 0);
    ASSERT_EQ(chmod(passwd.c_str(), 0664), 0);
    struct stat shadow {};
    const std::string shadow_group =
        stat("/etc/shadow", &shadow) == 0 ? std::to_string(shadow.st_gid) : "42";
    const std::vector<Subject> subjects = {
        {"root as it starts", {}, {}},
        {"sets, bounding, ambient",
         {},
         {"--drop=cap_net_raw,cap_sys_admin", "--caps=cap_kill,cap_setuid,cap_setpcap+eip",
          "--addamb=cap_kill"}},
        {"an ordinary user's ids and groups", {}, {"--groups=4,27,100", "--gid=100", "--uid=1000"}},
        {"a group that reads /etc/shadow",
         {},
         {"--groups=" + shadow_group, "--gid=65534", "--uid=65534"}},
        {"keep-caps, no-new-privs, IAB",
         {},
         {"--keep=1", "--no-new-privs", "--iab=!cap_sys_boot,%cap_chown"}},
        {"one capability under no-new-privs and two seccomp filters",
         {},
         user_holding("cap_net_bind_service"),
         [] {
             allow_all_filter();
             allow_all_filter();
         },
         true},
        {"started by setpriv",
         {"setpriv", "--reuid=1234", "--regid=1234", "--groups=5,6", "--inh-caps=+kill",
          "--ambient-caps=+kill", "--bounding-set=-net_raw", "--no-new-privs"},
         {},
         nullptr,
         true},
        {"a user namespace that maps every id to itself",
         {},
         {"--drop=cap_mknod"},
         [] { unshare_user_mapped_from_outside("0 0 4294967295\n", "0 0 4294967295\n"); },
         true},
        {"root of a user namespace whose ids are 100000 outside",
         {},
         {},
         [] {
             unshare_user_mapped_from_outside("0 100000 1000\n", "0 100000 1000\n");
             if (setresgid(0, 0, 0) != 0 || setgroups(0, nullptr) != 0 || setresuid(0, 0, 0) != 0)
                 child_setup_failed("taking uid and gid 0 in the namespace");
         },
         true},
        {"a mount namespace whose /etc/passwd its group may write",
         {},
         {"--groups=4242", "--gid=65534", "--uid=65534"},
         group_passwd(passwd, false),
         true},
    };
    for (const Subject& s : subjects) {
        SCOPED_TRACE(s.name);
        if (s.native_only && target_emulator()) continue;
        if (seccomp_arch == 0 && std::string(s.name).find("seccomp") != std::string::npos) continue;
        Target target(s.prefix, s.state, s.before_exec, {"--audit"});
        ASSERT_GT(target.child, 0) << target.self_report;
        const std::string pid = "--pid=" + std::to_string(target.child);
        const RunResult outside = run_kelrun({pid, "--audit"});
        ASSERT_EQ(outside.status, 0) << outside.err;
        EXPECT_EQ(outside.err, "");
        checked_summary(outside.out);
        EXPECT_EQ(shared_findings(outside.out), shared_findings(target.self_report))
            << "outside:\n"
            << outside.out << "inside:\n"
            << target.self_report;
        // What the kernel hides is named, never guessed.
        EXPECT_TRUE(has_finding(outside.out, "medium unobservable fact=securebits") ||
                    has_finding(outside.out, "info unobservable fact=securebits"))
            << outside.out;
        const std::string inside_worst = checked_summary(target.self_report);
        // They hide at most a set kept across a change of uid (medium):
        // every finding that needs them takes them at their worst already.
        const std::string hidden = worst_hidden(outside.out);
        EXPECT_GE(rank_of(hidden), rank_of("medium")) << outside.out;
        for (const char* most : severities) {
            SCOPED_TRACE(most);
            const RunResult gate = run_kelrun({pid, "--audit-max=" + std::string(most)});
            const bool inside_fails =
                inside_worst != "none" && rank_of(inside_worst) < rank_of(most);
            const bool hidden_fails = hidden != "none" && rank_of(hidden) < rank_of(most);
            EXPECT_EQ(gate.status, inside_fails || hidden_fails ? 1 : 0) << gate.err;
            EXPECT_EQ(gate.out, "");
        }
    }
}

// The audit of another process leaves this one's own alone: a preview made
// before it waits for the next audit of this process, and "--pid=self"
// audits this process again; a preview of another process is refused.
TEST(PidAudit, APreviewWaitsForTheAuditOfThisProcess) {
    KELRUN_REQUIRE_ROOT();
    Target target({}, {"--uid=65534"}, nullptr, {});
    ASSERT_GT(target.child, 0) << target.self_report;
    const std::string pid = "--pid=" + std::to_string(target.child);
    const RunResult other = run_kelrun({pid, "--audit"});
    const RunResult own = run_kelrun({"--preview=/bin/true", "--audit"});
    ASSERT_EQ(own.status, 0) << own.err;
    std::string preview, own_audit;
    for (const std::string& line : lines_of(own.out))
        (line.rfind("preview: ", 0) == 0 ? preview : own_audit) += line + "\n";
    ASSERT_NE(preview, "");
    const RunResult r =
        run_kelrun({"--preview=/bin/true", pid, "--audit", "--pid=self", "--audit"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, preview + other.out + own_audit);
    EXPECT_NE(other.out, own_audit);
    expect_refusals({{.args = {pid, "--preview=/bin/true"},
                      .err = "--preview=/bin/true speaks of this process only, not of process " +
                             std::to_string(target.child) + "\n"}},
                    {});
}

}  // namespace
