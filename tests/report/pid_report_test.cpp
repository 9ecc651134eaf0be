// "--pid=": the reports of another process, against what that process
// reports of itself and what its /proc/N/status shows; and every way the
// read can fail, each with its message and status 1.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness/pid_target.h"
#include "report/report_cases.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A process the test started that waits until it is let go (its pipe
// closes), and is killed and reaped at the end of the test otherwise.
struct Waiter {
    pid_t pid = -1;
    int release = -1;
    Waiter() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[1]);
            char byte;
            while (read(fds[0], &byte, 1) < 0) {}
            _exit(0);
        }
        close(fds[0]);
        release = fds[1];
    }
    ~Waiter() { end(); }
    void end() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (release >= 0) close(release);
        pid = release = -1;
    }
};

// What "--pid=" prints for a process whose own "--print" said self: every
// value the kernel does not show another process (the securebits, with
// keep-caps among them, and the mode they decide) is "unknown".
std::vector<std::string> as_seen_from_outside(const std::string& self) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(self)) {
        if (line.rfind("Securebits: ", 0) == 0)
            lines.push_back("Securebits: unknown" + line.substr(line.find(" (no-new-privs=")));
        else if (line.rfind(" secure-", 0) == 0)
            lines.push_back(line.substr(0, line.find(": ")) + ": unknown (unknown)");
        else if (line.rfind("Guessed mode: ", 0) == 0)
            lines.push_back("Guessed mode: unknown (unknown)");
        else
            lines.push_back(line);
    }
    return lines;
}

std::string set_text(uint64_t eff, uint64_t prm, uint64_t inh) {
    cap_t set = cap_init();
    for (cap_value_t c = 0; c < 64; ++c) {
        if (eff & bit(c)) cap_set_flag(set, CAP_EFFECTIVE, 1, &c, CAP_SET);
        if (prm & bit(c)) cap_set_flag(set, CAP_PERMITTED, 1, &c, CAP_SET);
        if (inh & bit(c)) cap_set_flag(set, CAP_INHERITABLE, 1, &c, CAP_SET);
    }
    char* text = cap_to_text(set, nullptr);
    const std::string result = text ? text : "(no text)";
    cap_free(text);
    cap_free(set);
    return result;
}

// The lines of the report that /proc/N/status speaks of, from that file.
void expect_status_agrees(const std::vector<std::string>& report, const std::string& status) {
    ASSERT_GE(report.size(), 12u);
    EXPECT_EQ(report[0],
              "Current: " + set_text(status_mask(status, "CapEff"), status_mask(status, "CapPrm"),
                                     status_mask(status, "CapInh")));
    EXPECT_EQ(report[1], "Bounding set =" + names_of(status_mask(status, "CapBnd")));
    EXPECT_EQ(report[2], "Ambient set =" + names_of(status_mask(status, "CapAmb")));
    EXPECT_EQ(report[4],
              "Securebits: unknown (no-new-privs=" + status_field(status, "NoNewPrivs") + ")");
    std::istringstream uids(status_field(status, "Uid")), gids(status_field(status, "Gid"));
    unsigned uid, euid, gid;
    uids >> uid >> euid;
    gids >> gid;
    EXPECT_EQ(report[9], "uid=" + std::to_string(uid) + "(" + user_name(uid) +
                             ") euid=" + std::to_string(euid) + "(" + user_name(euid) + ")");
    EXPECT_EQ(report[10], "gid=" + std::to_string(gid) + "(" + group_name(gid) + ")");
    std::istringstream groups(status_field(status, "Groups"));
    std::string line = "groups=";
    for (unsigned g; groups >> g;)
        line += (line.size() > 7 ? "," : "") + std::to_string(g) + "(" + group_name(g) + ")";
    EXPECT_EQ(report[11], line);
}

struct TargetCase {
    const char* name;
    std::vector<std::string> prefix;  // a program that starts kelrun
    std::vector<std::string> state;
    std::function<void()> before_exec = nullptr;
};

// A user namespace that maps every id to itself: the ids read from outside
// are those the process sees inside.
void own_user_namespace() {
    unshare_user_mapped_from_outside("0 0 4294967295\n", "0 0 4294967295\n");
}

// Processes in known states, for the reports and the assertions alike.
const std::vector<TargetCase>& target_cases() {
    static const std::vector<TargetCase> cases = {
        {"unchanged root", {}, {}},
        {"sets, bounding, ambient",
         {},
         {"--drop=cap_net_raw,cap_sys_admin", "--caps=cap_kill,cap_setuid,cap_setpcap+eip",
          "--addamb=cap_kill"}},
        {"ids and groups", {}, {"--groups=4,27,100", "--gid=100", "--uid=1000"}},
        {"keep-caps, no-new-privs, IAB",
         {},
         {"--keep=1", "--no-new-privs", "--iab=!cap_sys_boot,%cap_chown"}},
        {"locked securebits", {}, {"--secbits=0x2f"}},
        {"started by setpriv",
         {"setpriv", "--reuid=1234", "--regid=1234", "--groups=5,6", "--inh-caps=+kill",
          "--ambient-caps=+kill", "--bounding-set=-net_raw", "--no-new-privs"},
         {}},
        {"in a user namespace", {}, {"--drop=cap_mknod"}, own_user_namespace},
    };
    return cases;
}

// setpriv cannot start a foreign program without the emulator, and the
// emulator makes no user namespace.
bool runs_here(const TargetCase& c) {
    return !target_emulator() || (c.prefix.empty() && !c.before_exec);
}

TEST(PidReport, ReportsAnotherProcessAsItReportsItself) {
    KELRUN_REQUIRE_ROOT();
    for (const TargetCase& c : target_cases()) {
        SCOPED_TRACE(c.name);
        if (!runs_here(c)) continue;
        Target target(c.prefix, c.state, c.before_exec);
        ASSERT_GT(target.child, 0) << target.self_report;
        const std::string status = read_file("/proc/" + std::to_string(target.child) + "/status");
        const std::string pid = "--pid=" + std::to_string(target.child);
        const RunResult r = run_kelrun({pid, "--print", "--current"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> want = as_seen_from_outside(target.self_report);
        const std::vector<std::string> self = lines_of(target.self_report);
        ASSERT_GE(self.size(), 4u);
        want.push_back(self[0]);  // "--current": the sets and the IAB line
        want.push_back(self[3]);
        EXPECT_EQ(lines_of(r.out), want);
        expect_status_agrees(lines_of(r.out), status);
        // "--pid=self" and "--pid=0" are this process again.
        const RunResult back = run_kelrun({pid, "--pid=self", "--current", "--pid=0", "--current"});
        const RunResult own = run_kelrun({"--current", "--current"});
        EXPECT_EQ(back.out, own.out);
        EXPECT_EQ(back.status, 0);
    }
}

// The program name on PATH, as execvp finds it.
std::string on_path(const std::string& name) {
    std::istringstream dirs(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return name;
}

// kelrun run in the state of the target: started as the target's runner
// is, with the same state commands, then args in place of the child.
RunResult run_in_state(const TargetCase& c, const std::vector<std::string>& args) {
    RunOptions options;
    options.before_exec = c.before_exec;
    if (c.prefix.empty()) return run_kelrun(concat(c.state, args), options);
    options.binary = on_path(c.prefix[0]);
    std::vector<std::string> all(c.prefix.begin() + 1, c.prefix.end());
    all.push_back(kelrun_binary());
    return run_kelrun(concat(concat(all, c.state), args), options);
}

std::string without_trace_lines(const std::string& err) {
    std::string kept;
    for (const std::string& line : lines_of(err))
        if (line.rfind("kelrun: trace: ", 0) != 0) kept += line + "\n";
    return kept;
}

// Every assertion about a process's own state, with values that hold in
// some of the targets and fail in others; capabilities by number, the
// kernel's last and one past it; a name the library lacks and one near a
// name; and a value that is no number.  "--supports=", a fact of the
// kernel, runs beside them.
const std::vector<std::string> assertions = {
    "--has-p=cap_kill",
    "--has-p=cap_chown",
    "--has-p=cap_sys_admin",
    "--has-i=cap_kill",
    "--has-i=cap_chown",
    "--has-i=cap_setpcap",
    "--has-a=cap_kill",
    "--has-a=cap_chown",
    "--has-b=cap_net_raw",
    "--has-b=cap_sys_boot",
    "--has-b=cap_mknod",
    "--has-b=cap_kill",
    "--dropped=cap_net_raw",
    "--dropped=cap_sys_boot",
    "--dropped=cap_chown",
    "--is-uid=0",
    "--is-uid=1000",
    "--is-uid=1234",
    "--is-gid=0",
    "--is-gid=100",
    "--is-gid=1234",
    "--has-no-new-privs",
    "--has-ambient",
    "--supports=cap_chown",
    "--has-p=cap_nosuch",
    "--has-b=cap_net_rwa",
    "--is-uid=root",
};

// Numbered capabilities: the kernel's last, the one past it.
std::vector<std::string> numbered_assertions() {
    const std::string last = std::to_string(kernel_last_cap());
    const std::string past = std::to_string(kernel_last_cap() + 1);
    return {"--has-b=" + last, "--has-b=" + past, "--dropped=" + past,
            "--has-a=" + last, "--has-a=" + past, "--has-p=" + past};
}

// Each assertion runs once in the target's state, in a process of its
// own, and once from outside with "--pid=": the verdict, the message and
// what the trace says it saw are the same.  The trace is turned on just
// before the assertion, so that its one line is the assertion's.
TEST(PidReport, EveryAssertionGivesTheSameVerdictOnTheProcessAsInsideIt) {
    KELRUN_REQUIRE_ROOT();
    const std::vector<std::string> asked = concat(assertions, numbered_assertions());
    for (const TargetCase& c : target_cases()) {
        SCOPED_TRACE(c.name);
        if (!runs_here(c)) continue;
        Target target(c.prefix, c.state, c.before_exec);
        ASSERT_GT(target.child, 0) << target.self_report;
        const std::string pid = "--pid=" + std::to_string(target.child);
        int verdicts[2] = {0, 0};
        for (const std::string& assertion : asked) {
            SCOPED_TRACE(assertion);
            const RunResult inside = run_in_state(c, {"--trace", assertion});
            ASSERT_TRUE(inside.status == 0 || inside.status == 1) << inside.err;
            ++verdicts[inside.status];
            const RunResult traced = run_kelrun({pid, "--trace", assertion});
            EXPECT_EQ(traced.status, inside.status);
            EXPECT_EQ(traced.out, inside.out);
            EXPECT_EQ(traced.err, inside.err);
            const RunResult plain = run_kelrun({pid, assertion});
            EXPECT_EQ(plain.status, inside.status);
            EXPECT_EQ(plain.out, inside.out);
            EXPECT_EQ(plain.err, without_trace_lines(inside.err));
        }
        // The table tells the targets apart only if each holds some and fails some.
        EXPECT_GT(verdicts[0], 0);
        EXPECT_GT(verdicts[1], 0);
        // Assertions one after the other, on the process and then on this one.
        const RunResult chained = run_kelrun({pid, "--has-ambient", "--supports=cap_chown",
                                              "--pid=self", "--has-p=cap_chown", "--is-uid=0"});
        EXPECT_EQ(chained.err, "");
        EXPECT_EQ(chained.status, 0);
    }
}

// The kernel shows no other process's securebits, and so no mode: "--mode"
// says unknown, and "--inmode=" fails whatever it names, the mode both
// processes are in included, and says why.
TEST(PidReport, ModeOfAnotherProcessIsNeverGuessed) {
    Waiter other;
    ASSERT_GT(other.pid, 0);
    const std::string pid = std::to_string(other.pid), subject = "--pid=" + pid;
    const RunResult own = run_kelrun({"--mode"});
    ASSERT_EQ(own.status, 0);
    ASSERT_EQ(own.out.rfind("Mode: ", 0), 0u) << own.out;
    const std::string own_mode = own.out.substr(6, own.out.size() - 7);
    expect_case(
        {.args = {subject, "--mode", "--pid=self", "--mode"}, .out = "Mode: unknown\n" + own.out});
    const std::string unobservable = "the mode of process " + pid +
                                     " is not observable: the kernel does not show another "
                                     "process's securebits\n";
    const RunResult modes = run_kelrun({"--modes"});
    std::istringstream names(modes.out.substr(modes.out.find(':') + 1));
    std::vector<std::string> asked = {"legacy", "NOSUCH"};
    for (std::string name; names >> name;) asked.push_back(name);
    ASSERT_GE(asked.size(), 6u) << modes.out;
    for (const std::string& name : asked) {
        SCOPED_TRACE(name);
        const std::string command = "--inmode=" + name;
        expect_refusals({{.args = {subject, command}, .err = unobservable}}, {});
        const RunResult traced = run_kelrun({subject, "--trace", command});
        EXPECT_EQ(traced.err,
                  unobservable + "kelrun: trace: [" + command + "] does not hold: mode unknown\n");
        EXPECT_EQ(traced.out, "");
        EXPECT_EQ(traced.status, 1);
    }
    // This process again: its own mode is told.
    expect_case({.args = {subject, "--pid=self", "--inmode=" + own_mode}});
}

// A process in a user namespace that maps uid 0 to 100000 reports uid 0;
// read from outside, its ids are the ones they stand for out here.
TEST(PidReport, IdsAreThoseOfTheReadersNamespace) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_makes_no_user_namespace);
    Target target({}, {}, [] {
        unshare_user_mapped_from_outside("0 100000 1\n", "0 100000 1\n");
        // Uid 0 inside is 100000 outside once the process takes it.
        if (setresgid(0, 0, 0) != 0 || setgroups(0, nullptr) != 0 || setresuid(0, 0, 0) != 0)
            child_setup_failed("taking uid and gid 0 in the namespace");
    });
    ASSERT_GT(target.child, 0) << target.self_report;
    const std::vector<std::string> self = lines_of(target.self_report);
    const RunResult r = run_kelrun({"--pid=" + std::to_string(target.child), "--print"});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), self.size()) << r.out;
    EXPECT_EQ(self[9], "uid=0(root) euid=0(root)");
    EXPECT_EQ(lines[9],
              "uid=100000(" + user_name(100000) + ") euid=100000(" + user_name(100000) + ")");
    EXPECT_EQ(lines[10], "gid=100000(" + group_name(100000) + ")");
    EXPECT_EQ(lines[0], self[0]);
}

// Capabilities and no-new-privs are each thread's own: "--pid=" of a
// thread's id reports that thread, not its process's first thread.
TEST(PidReport, AThreadIsReportedAsItself) {
    int ready[2], release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t process = fork();
    ASSERT_GE(process, 0);
    if (process == 0) {
        close(ready[0]);
        close(release[1]);
        std::thread thread([&] {
            // The thread alone gives up its effective set and sets
            // no-new-privs; the process's first thread keeps both.
            __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2] = {};
            if (syscall(SYS_capget, &header, data) != 0) _exit(2);
            data[0].effective = data[1].effective = 0;
            if (syscall(SYS_capset, &header, data) != 0) _exit(2);
            if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(2);
            const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
            if (write(ready[1], &tid, sizeof tid) != sizeof tid) _exit(2);
            char byte;
            while (read(release[0], &byte, 1) < 0) {}
            _exit(0);
        });
        thread.join();
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    pid_t tid = -1;
    const bool got = read(ready[0], &tid, sizeof tid) == sizeof tid;
    close(ready[0]);
    const std::string thread_status =
        got ? read_file("/proc/" + std::to_string(tid) + "/status") : "";
    const RunResult of_thread = run_kelrun({"--pid=" + std::to_string(tid), "--print"});
    const RunResult of_process = run_kelrun({"--pid=" + std::to_string(process), "--print"});
    const int pinned = got ? static_cast<int>(syscall(SYS_pidfd_open, tid, O_EXCL)) : -1;
    const int pin_error = errno;
    if (pinned >= 0) close(pinned);
    close(release[1]);
    int status = 0;
    waitpid(process, &status, 0);
    ASSERT_TRUE(got);
    ASSERT_EQ(status, 0);
    if (pinned < 0) {
        // A kernel that cannot pin a thread (before 6.9) says so.
        EXPECT_EQ(pin_error, EINVAL);
        EXPECT_EQ(of_thread.err, "unable to read the state of process " + std::to_string(tid) +
                                     ": " + strerror(EINVAL) + "\n");
        EXPECT_EQ(of_thread.status, 1);
        return;
    }
    EXPECT_EQ(of_thread.err, "");
    EXPECT_EQ(of_thread.status, 0);
    expect_status_agrees(lines_of(of_thread.out), thread_status);
    const std::vector<std::string> thread = lines_of(of_thread.out);
    const std::vector<std::string> first = lines_of(of_process.out);
    ASSERT_GE(thread.size(), 5u);
    ASSERT_GE(first.size(), 5u);
    EXPECT_NE(thread[4], first[4]);
    EXPECT_EQ(thread[4].substr(thread[4].find('(')), "(no-new-privs=1)");
    EXPECT_EQ(first[4].substr(first[4].find('(')), "(no-new-privs=0)");
}

std::string no_process_text(long pid) { return "no process " + std::to_string(pid) + "\n"; }
std::string exited_text(pid_t pid) {
    return "process " + std::to_string(pid) + " exited before its state was read\n";
}

TEST(PidReport, MissingAndExitedProcesses) {
    // No pid reaches pid_max; numbers past the pid range name nobody.
    long pid_max = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
    ASSERT_GT(pid_max, 0);
    // A zombie has exited: what /proc still shows of it is not a state.
    const pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    for (int i = 0;
         i < 1000 &&
         read_file("/proc/" + std::to_string(zombie) + "/stat").find(") Z ") == std::string::npos;
         ++i)
        usleep(10000);
    const std::vector<Case> cases = {
        {.args = {"--pid=" + std::to_string(pid_max), "--print"}, .err = no_process_text(pid_max)},
        {.args = {"--pid=4294967295", "--current"}, .err = "no process 4294967295\n"},
        // A number past 32 bits is named as it was written, not as it reads.
        {.args = {"--pid=99999999999", "--current"}, .err = "no process 99999999999\n"},
        {.args = {"--pid=0x80000000", "--current"}, .err = "no process 0x80000000\n"},
        {.args = {"--pid=" + std::to_string(zombie), "--print"}, .err = exited_text(zombie)},
        {.args = {"--pid=" + std::to_string(zombie), "--current"}, .err = exited_text(zombie)},
        {.args = {"--pid=" + std::to_string(zombie), "--audit"}, .err = exited_text(zombie)},
        {.args = {"--pid=" + std::to_string(pid_max), "--audit-max=critical"},
         .err = no_process_text(pid_max)},
        {.args = {"--pid=-1", "--print"},
         .err = "invalid --pid value: want non-negative integer, got \"-1\"\n"},
        {.args = {"--pid=selff", "--print"},
         .err = "invalid --pid value: want non-negative integer, got \"selff\"\n"},
    };
    expect_refusals(cases, {});
    waitpid(zombie, nullptr, 0);
}

// Hidden: a procfs with hidepid=2 in a mount namespace of the reader, who
// is another user than the process's.
TEST(PidReport, HiddenProcess) {
    KELRUN_REQUIRE_ROOT();
    Waiter victim;
    ASSERT_GT(victim.pid, 0);
    RunOptions options;
    options.before_exec = [] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2") != 0)
            child_setup_failed("mounting a procfs with hidepid=2");
        become_nobody();
    };
    const std::string pid = std::to_string(victim.pid);
    const std::string hidden = "process " + pid + " is hidden from this user by /proc\n";
    expect_refusals({{.args = {"--pid=" + pid, "--print"}, .err = hidden},
                     {.args = {"--pid=" + pid, "--current"}, .err = hidden}},
                    options);
}

// A seccomp filter that fails every capget with EPERM.
void refuse_capget() {
    const sock_filter body[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_capget, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    load_seccomp_filter(body, sizeof body / sizeof body[0]);
}

TEST(PidReport, RefusedCapget) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_SECCOMP();
    Waiter victim;
    ASSERT_GT(victim.pid, 0);
    RunOptions options;
    options.before_exec = refuse_capget;
    const std::string pid = std::to_string(victim.pid);
    expect_refusals({{.args = {"--pid=" + pid, "--print"},
                      .err = "capget refused for process " + pid + ": " + strerror(EPERM) + "\n"}},
                    options);
}

// The capget of the read, held by a seccomp listener of the test: the
// process is killed and reaped meanwhile, and with reuse another process
// is made to take its pid over, so that capget answers for that one.
void send_fd(int socket, int fd) {
    char data = 'x';
    iovec io = {&data, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &fd, sizeof fd);
    if (sendmsg(socket, &message, 0) != 1) child_setup_failed("sending the listener");
}

int receive_fd(int socket) {
    pollfd wait = {socket, POLLIN, 0};
    if (poll(&wait, 1, 10000) != 1) return -1;
    char data;
    iovec io = {&data, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (!header || header->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

// For before_exec: every capget waits for the test's answer.
void hold_capget(int socket) {
    const sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, seccomp_arch, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_capget, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {sizeof filter / sizeof filter[0], const_cast<sock_filter*>(filter)};
    const int listener = static_cast<int>(
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    if (listener < 0) child_setup_failed("loading a seccomp filter with a listener");
    send_fd(socket, listener);
    close(listener);
}

// A child of the test that takes pid over, or -1.
pid_t take_pid(pid_t pid) {
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uintptr_t>(&pid);
    args.set_tid_size = 1;
    const long child = syscall(SYS_clone3, &args, sizeof args);
    if (child == 0) {
        pause();
        _exit(0);
    }
    return static_cast<pid_t>(child);
}

// Runs kelrun with ARGS, every capget of it held until answer(request,
// response) has said how it goes on; the number of calls held.
using CapgetAnswer = std::function<void(const seccomp_notif&, seccomp_notif_resp&)>;
RunResult run_with_capget_held(const std::vector<std::string>& args, const CapgetAnswer& answer,
                               int* held) {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        ADD_FAILURE() << "socketpair";
        return {};
    }
    *held = 0;
    std::thread supervisor([&] {
        const int listener = receive_fd(sockets[0]);
        if (listener < 0) return;
        // Until kelrun ends (the listener hangs up) or stops asking.
        for (pollfd wait = {listener, POLLIN, 0};
             poll(&wait, 1, 10000) == 1 && (wait.revents & POLLIN);) {
            seccomp_notif request{};
            if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) break;
            seccomp_notif_resp response{};
            response.id = request.id;
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            if (request.data.nr == SYS_capget) {
                ++*held;
                answer(request, response);
            }
            ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
        }
        close(listener);
    });
    RunOptions options;
    const int child_end = sockets[1];
    options.before_exec = [child_end] { hold_capget(child_end); };
    const RunResult r = run_kelrun(args, options);
    supervisor.join();
    close(sockets[0]);
    close(sockets[1]);
    return r;
}

// The process is killed and reaped while capget is held; with reuse
// another process takes its pid over, so that capget answers for that one.
// The audit reads more of the process after capget (its maps, namespace
// and root), through the same directory, before the same check.
TEST(PidReport, ProcessEndsDuringTheRead) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_SECCOMP();
    const struct {
        bool reuse;
        const char* command;
    } runs[] = {{false, "--print"}, {true, "--print"}, {false, "--audit"}, {true, "--audit"}};
    for (const auto& run : runs) {
        // Named copies: not every compiler lets a lambda capture a binding.
        const bool reuse = run.reuse;
        const char* const command = run.command;
        SCOPED_TRACE(reuse ? "pid taken over" : "pid left free");
        SCOPED_TRACE(command);
        Waiter victim;
        ASSERT_GT(victim.pid, 0);
        const pid_t pid = victim.pid;
        pid_t successor = -1;
        int held = 0;
        const RunResult r = run_with_capget_held(
            {"--pid=" + std::to_string(pid), command},
            [&](const seccomp_notif&, seccomp_notif_resp&) {
                victim.end();
                if (reuse) successor = take_pid(pid);
            },
            &held);
        EXPECT_EQ(held, 1);
        if (reuse) {
            EXPECT_EQ(successor, pid) << "another process could not take the pid over";
        }
        EXPECT_EQ(r.err, exited_text(pid));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
        if (successor > 0) {
            kill(successor, SIGKILL);
            waitpid(successor, nullptr, 0);
        }
    }
}

// capget answers empty sets for a process whose status file shows them
// full, at every try.
TEST(PidReport, SourcesDisagree) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_SECCOMP();
    Waiter victim;
    ASSERT_GT(victim.pid, 0);
    ASSERT_NE(status_mask(self_status(), "CapEff"), 0u);
    int held = 0;
    const RunResult r = run_with_capget_held(
        {"--pid=" + std::to_string(victim.pid), "--current"},
        [](const seccomp_notif& request, seccomp_notif_resp& response) {
            __user_cap_data_struct empty[2] = {};
            iovec local = {empty, sizeof empty};
            iovec remote = {reinterpret_cast<void*>(static_cast<uintptr_t>(request.data.args[1])),
                            sizeof empty};
            if (process_vm_writev(static_cast<pid_t>(request.pid), &local, 1, &remote, 1, 0) ==
                static_cast<ssize_t>(sizeof empty))
                response.flags = 0;  // answered here: 0, with the empty sets
        },
        &held);
    EXPECT_EQ(held, 3);
    EXPECT_EQ(r.err, "capget and /proc/" + std::to_string(victim.pid) +
                         "/status disagree on its capabilities\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

TEST(PidReport, CommandsOnThisProcessRefusedWhileAnotherIsTheSubject) {
    Waiter other;
    ASSERT_GT(other.pid, 0);
    const std::string pid = std::to_string(other.pid), subject = "--pid=" + pid;
    auto acts = [&](const std::string& arg) {
        return Case{.args = {subject, arg},
                    .err = arg + " acts on this process only, not on process " + pid + "\n"};
    };
    auto speaks = [&](const std::string& arg) {
        return Case{.args = {subject, arg},
                    .err = arg + " speaks of this process only, not of process " + pid + "\n"};
    };
    expect_refusals({acts("--caps="),
                     acts("--drop=cap_kill"),
                     acts("--inh=cap_kill"),
                     acts("--iab="),
                     acts("--addamb=cap_kill"),
                     acts("--delamb=cap_kill"),
                     acts("--noamb"),
                     acts("--noambient"),
                     acts("--uid=0"),
                     acts("--cap-uid=0"),
                     acts("--gid=0"),
                     acts("--groups=0"),
                     acts("--user=root"),
                     acts("--keep=0"),
                     acts("--secbits=0"),
                     acts("--mode=LEGACY"),
                     acts("--mode="),
                     acts("--modex"),
                     acts("--chroot=/"),
                     acts("--no-new-privs"),
                     acts("--forkfor=1"),
                     acts("--killit=9"),
                     acts("--"),
                     acts("=="),
                     acts("-+"),
                     acts("=+"),
                     speaks("--preview=/bin/true")},
                    {});
    // Back on this process, and with commands that touch no process, the run goes on.
    expect_case({.args = {subject, "--supports=cap_chown", "--decode=1", "--pid=self",
                          "--drop=cap_kill", "--dropped=cap_kill"},
                 .out = "0x0000000000000001=cap_chown\n"});
}

// The pid in the header of a held capget.
pid_t capget_pid(const seccomp_notif& request) {
    __user_cap_header_struct header{};
    iovec local = {&header, sizeof header};
    iovec remote = {reinterpret_cast<void*>(static_cast<uintptr_t>(request.data.args[0])),
                    sizeof header};
    if (process_vm_readv(static_cast<pid_t>(request.pid), &local, 1, &remote, 1, 0) !=
        static_cast<ssize_t>(sizeof header))
        return -1;
    return header.pid;
}

// Each assertion judges one read of the process, and the trace tells what
// it saw from that same read: read again, the process may have changed in
// between.
TEST(PidReport, OneReadOfTheProcessForEachAssertion) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_SECCOMP();
    Waiter victim;
    ASSERT_GT(victim.pid, 0);
    const std::string subject = "--pid=" + std::to_string(victim.pid);
    struct ReadCase {
        std::vector<std::string> args;
        int reads;
        std::string err_start;  // standard error begins with it; empty: the run holds
    };
    const std::vector<ReadCase> cases = {
        {{subject, "--has-b=cap_chown", "--is-uid=0", "--has-ambient", "--dropped=cap_chown"},
         4,
         "cap[cap_chown] raised in bounding vector\n"},
        {{subject, "--trace", "--dropped=cap_chown"},
         1,
         "cap[cap_chown] raised in bounding vector\n"
         "kelrun: trace: [--dropped=cap_chown] does not hold: bounding = "},
        // Commands that read no process read none.
        {{subject, "--supports=cap_chown", "--decode=1"}, 0, ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        int held = 0, reads = 0;
        const RunResult r = run_with_capget_held(
            c.args,
            [&](const seccomp_notif& request, seccomp_notif_resp&) {
                if (capget_pid(request) == victim.pid) ++reads;
            },
            &held);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
        EXPECT_EQ(r.status, c.err_start.empty() ? 0 : 1);
        if (c.err_start.empty()) {
            EXPECT_EQ(r.err, "");
        }
    }
}

}  // namespace
