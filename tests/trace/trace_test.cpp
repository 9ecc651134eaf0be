// The trace: a line per command on standard error that says what the
// kernel shows changed, why a step was refused, whether an assertion held
// and what a hand-off starts with; and nothing else of a run changes.
#include <fcntl.h>
#include <grp.h>
#include <linux/prctl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <velquor.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "harness/harness.h"
#include "harness/scratch_dir.h"
#include "trace.h"

namespace {

const std::string trace_prefix = "kelrun: trace: ";

// The trace lines of a run's standard error, and the rest of it.
std::vector<std::string> trace_lines(const std::string& err) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(err))
        if (line.rfind(trace_prefix, 0) == 0) lines.push_back(line);
    return lines;
}

std::string without_trace(const std::string& err) {
    std::string rest;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(trace_prefix, 0) == 0) continue;
        rest += line;
        if (!in.eof()) rest += '\n';
    }
    return rest;
}

// The trace line of one command, "" when there is none.
std::string line_for(const std::string& err, const std::string& command) {
    const std::string start = trace_prefix + "[" + command + "] ";
    for (const std::string& line : trace_lines(err))
        if (line.rfind(start, 0) == 0) return line.substr(start.size());
    return "";
}

// For before_exec: a user namespace of its own in which uid and gid 0 are
// the only ids mapped (to root outside).  With setgroups denied the child
// writes its maps itself; otherwise a helper left outside the namespace,
// with the privilege to allow setgroups, writes them.
void write_file(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        child_setup_failed(("writing " + path).c_str());
    close(fd);
}

void enter_user_namespace(bool deny_setgroups) {
    if (deny_setgroups) {
        if (unshare(CLONE_NEWUSER) != 0) child_setup_failed("unshare(CLONE_NEWUSER)");
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", "0 0 1");
        write_file("/proc/self/gid_map", "0 0 1");
        return;
    }
    unshare_user_mapped_from_outside("0 0 1\n", "0 0 1\n");
}

RunOptions in_user_namespace(bool deny_setgroups) {
    RunOptions options;
    options.before_exec = [deny_setgroups] { enter_user_namespace(deny_setgroups); };
    return options;
}

struct Refusal {
    std::string name;
    std::function<RunOptions()> options;
    std::vector<std::string> args;  // the refused command comes last
    std::string diagnosis;          // its trace line, after "[COMMAND] "
    std::string message;            // the command's own message, unchanged
};

TEST(Trace, ARefusedStepSaysWhyAfterItsOwnMessage) {
    KELRUN_REQUIRE_ROOT();
    const std::string eperm = "refused (Operation not permitted): ";
    const std::string einval = "refused (Invalid argument): ";
    const std::string known = "capabilities 0 to " + std::to_string(kernel_last_cap());
    auto root = [] { return RunOptions{}; };
    // What a user namespace tells is the process's also after a change of
    // root, here into an empty directory.
    const ScratchDir empty("empty-root");
    const std::string chroot = "--chroot=" + empty.path;
    auto after_chroot = [](bool deny_setgroups) {
        return [deny_setgroups] {
            RunOptions options = ending_inside_root();
            options.before_exec = [deny_setgroups] { enter_user_namespace(deny_setgroups); };
            return options;
        };
    };
    // A hand-off's one line names the arguments it hands on: then_echo's.
    std::string echoed;
    for (const std::string& arg : then_echo) echoed += " [" + arg + "]";
    const std::vector<Refusal> cases = {
        {"ordinary user raising into permitted",
         as_nobody,
         {"--caps=cap_kill+p"},
         eperm + "cap_kill not in permitted, and nothing raises a capability into permitted",
         "Unable to set capabilities [--caps=cap_kill+p]\n"},
        {"ordinary user dropping from bounding",
         as_nobody,
         {"--drop=cap_chown"},
         eperm + "a bounding drop needs cap_setpcap in effective, and it is not permitted",
         "unable to raise CAP_SETPCAP for BSET changes: Operation not permitted\n"},
        {"ordinary user raising ambient",
         as_nobody,
         {"--addamb=cap_chown"},
         eperm + "cap_chown not permitted, and an ambient capability must be; cap_chown not "
                 "inheritable, and an ambient capability must be",
         "failed to raise ambient [cap_chown=0]\n"},
        {"ordinary user changing uid",
         as_nobody,
         {"--uid=0"},
         eperm + "cap_setuid is not effective",
         "Failed to set uid=0: Operation not permitted\n"},
        {"ordinary user changing groups",
         as_nobody,
         {"--groups=0"},
         eperm + "cap_setgid is not effective",
         "Failed to setgroups.\n"},
        {"ordinary user changing root",
         as_nobody,
         {"--chroot=/"},
         eperm + "cap_sys_chroot is not permitted",
         "unable to raise CAP_SYS_CHROOT: Operation not permitted\n"},
        {"inheritable beyond permitted under --strict",
         root,
         {"--caps=cap_chown+ep", "--strict", "--inh=cap_kill"},
         eperm + "cap_kill beyond permitted needs cap_setpcap to become inheritable",
         "Unable to set inheritable capabilities: Operation not permitted\n"},
        {"bounding drop under --strict",
         root,
         {"--caps=cap_setpcap,cap_chown+p", "--strict", "--drop=cap_chown"},
         eperm + "a bounding drop needs cap_setpcap in effective, and --strict leaves it out",
         "failed to drop [cap_chown=0]\n"},
        {"locked securebit",
         root,
         {"--secbits=0x3", "--secbits=0x2"},
         eperm + "the securebit noroot is locked",
         "failed to set securebits to 02/0x2\n"},
        {"lock cleared",
         root,
         {"--secbits=0x2", "--secbits=0x0"},
         eperm + "the lock noroot-locked cannot be cleared",
         "failed to set securebits to 00/0x0\n"},
        {"keep-caps locked",
         root,
         {"--secbits=0x20", "--keep=1"},
         eperm + "keep-caps is locked (securebit keep-caps-locked)",
         "prctl(PR_SET_KEEPCAPS, 1) failed: Operation not permitted\n"},
        {"ambient raise forbidden by securebit",
         root,
         {"--inh=cap_chown", "--secbits=0x40", "--addamb=cap_chown"},
         eperm + "the securebit no-ambient-raise is set",
         "failed to raise ambient [cap_chown=0]\n"},
        {"capability the kernel lacks",
         root,
         {"--drop=63"},
         einval + "the kernel has no capability 63 (it knows " + known + ")",
         "failed to drop [63=63]\n"},
        // The number as it was given, past the last bit of a mask.
        {"capability number past a mask",
         root,
         {"--drop=1000"},
         einval + "the kernel has no capability 1000 (it knows " + known + ")",
         "failed to drop [1000=1000]\n"},
        {"user namespace denying setgroups",
         [] { return in_user_namespace(true); },
         {"--groups=0"},
         eperm + "this user namespace denies setgroups (/proc/self/setgroups)",
         "Failed to setgroups.\n"},
        {"user namespace without the uid",
         [] { return in_user_namespace(true); },
         {"--uid=1000"},
         einval + "uid 1000 is not mapped in this user namespace (/proc/self/uid_map)",
         "Failed to set uid=1000: Invalid argument\n"},
        {"user namespace allowing setgroups, group not mapped",
         [] { return in_user_namespace(false); },
         {"--groups=0,5"},
         einval + "group 5 is not mapped in this user namespace (/proc/self/gid_map)",
         "Failed to setgroups.\n"},
        // The handler saturates a number too large for an id: the kernel
        // was asked for 4294967295, not for 1.
        {"user namespace allowing setgroups, group too large for an id",
         [] { return in_user_namespace(false); },
         {"--groups=0,4294967297"},
         einval + "group 4294967295 is not mapped in this user namespace (/proc/self/gid_map)",
         "Failed to setgroups.\n"},
        {"user namespace denying setgroups, after a change of root",
         after_chroot(true),
         {chroot, "--groups=0"},
         eperm + "this user namespace denies setgroups (/proc/self/setgroups)",
         "Failed to setgroups.\n"},
        {"user namespace without the uid, after a change of root",
         after_chroot(true),
         {chroot, "--uid=1000"},
         einval + "uid 1000 is not mapped in this user namespace (/proc/self/uid_map)",
         "Failed to set uid=1000: Invalid argument\n"},
        {"user namespace allowing setgroups, group not mapped, after a change of root",
         after_chroot(false),
         {chroot, "--groups=0,5"},
         einval + "group 5 is not mapped in this user namespace (/proc/self/gid_map)",
         "Failed to setgroups.\n"},
        {"program not executable",
         root,
         {"--shell=/etc/passwd", "--"},
         "hands off to [/etc/passwd]" + echoed +
             " would be refused (Permission denied): "
             "[/etc/passwd] is not executable by this process's ids",
         "execve '/etc/passwd' failed!\n"},
        {"directory for a program",
         root,
         {"--shell=/", "-+"},
         "starts [/]" + echoed +
             " would be refused (Permission denied): [/] is a directory, not a "
             "program",
         "child failed to start: Permission denied\n"},
        {"program missing",
         root,
         {"--shell=/nonexistent/program", "--"},
         "hands off to [/nonexistent/program]" + echoed +
             " would be refused (No such file or directory): no such program "
             "[/nonexistent/program]",
         "execve '/nonexistent/program' failed!\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // Not applicable under emulation: emulator_makes_no_user_namespace.
        if (target_emulator() && c.name.find("user namespace") != std::string::npos) continue;
        const RunResult r = run_kelrun(concat(concat({"--trace"}, c.args), then_echo), c.options());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> lines = lines_of(r.err);
        ASSERT_GE(lines.size(), 2u) << r.err;
        // The refusal's line comes last, after the command's own message; a
        // hand-off's, written before the program is started, just before it.
        const std::string line = trace_prefix + "[" + c.args.back() + "] " + c.diagnosis;
        const bool hand_off = c.args.back() == "--" || c.args.back() == "-+";
        EXPECT_EQ(lines[lines.size() - (hand_off ? 2 : 1)], line);
        // One line for the command, a hand-off's too.
        const std::string start = trace_prefix + "[" + c.args.back() + "] ";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(start, 0) == 0; }),
                  1);
        EXPECT_EQ(without_trace(r.err), c.message);
    }
}

// The exec securebits by name, in a change and in the reasons for a
// refusal: any process may change them and their locks, a lock holds them,
// and LEGACY's 0 cannot clear one.
TEST(Trace, TheExecSecurebitsHaveNamesAndTheirOwnRules) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_EXEC_SECUREBITS();
    const std::string eperm = "refused (Operation not permitted): ";
    struct Row {
        RunOptions options;
        std::vector<std::string> args;  // the command of the line comes last
        std::string line;               // after "[COMMAND] "
    };
    const std::vector<Row> rows = {
        {{}, {"--secbits=0x300"}, "securebits +exec-restrict-file +exec-restrict-file-locked"},
        {{},
         {"--secbits=0x400", "--secbits=0x800"},
         "securebits -exec-deny-interactive +exec-deny-interactive-locked"},
        {as_nobody(), {"--secbits=0x100"}, "securebits +exec-restrict-file"},
        {{},
         {"--secbits=0x300", "--secbits=0x200"},
         eperm + "the securebit exec-restrict-file is locked"},
        {as_nobody(),
         {"--secbits=0x300", "--secbits=0x100"},
         eperm + "the lock exec-restrict-file-locked cannot be cleared"},
        {as_nobody(),
         {"--secbits=0x101"},
         eperm + "securebits need cap_setpcap, which is not permitted"},
        {{}, {"--secbits=0x1100"}, eperm + "the kernel knows only the securebits 0xfff"},
        {{},
         {"--secbits=0x200", "--mode=LEGACY"},
         eperm + "the lock exec-restrict-file-locked cannot be cleared"},
        {{},
         {"--secbits=0xc00", "--mode=LEGACY"},
         eperm + "the securebit exec-deny-interactive is locked; the lock "
                 "exec-deny-interactive-locked cannot be cleared"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        const RunResult r = run_kelrun(concat({"--trace"}, row.args), row.options);
        EXPECT_EQ(line_for(r.err, row.args.back()), row.line) << r.err;
    }
}

// A mode name the library does not know is the reason, with the names it
// knows, as "--modes" lists them.
TEST(Trace, AnUnknownModeIsTheReason) {
    const RunResult modes = run_kelrun({"--quiet", "--modes"});
    ASSERT_EQ(modes.status, 0) << modes.err;
    std::istringstream names(modes.out.substr(modes.out.find(':') + 1));
    std::vector<std::string> known;
    for (std::string name; names >> name;) known.push_back(name);
    ASSERT_GE(known.size(), 2u);
    std::string listed;
    for (size_t i = 0; i < known.size(); ++i)
        listed += (i == 0 ? "" : i + 1 == known.size() ? " and " : ", ") + known[i];
    const RunResult r = run_kelrun({"--trace", "--mode=pure"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "unsupported mode: pure\n");
    EXPECT_EQ(line_for(r.err, "--mode=pure"),
              "refused: the library has no mode [pure]; its modes are " + listed);
}

TEST(Trace, AKernelWithoutTheAmbientVectorIsTheReason) {
    KELRUN_REQUIRE_SECCOMP();
    RunOptions options;
    options.before_exec = [] { fail_call_when(SYS_prctl, 0, PR_CAP_AMBIENT, EINVAL); };
    for (const std::string command : {"--noambient", "--addamb=cap_chown", "--delamb=cap_chown"}) {
        SCOPED_TRACE(command);
        const RunResult r = run_kelrun({"--trace", command}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(line_for(r.err, command),
                  "refused (Invalid argument): this kernel has no ambient vector");
    }
}

// A read of the vector refused otherwise (a filter's EPERM or ENOSYS) says
// nothing of the kernel, which may well have the vector.
TEST(Trace, ARefusedAmbientReadIsNoMissingVector) {
    KELRUN_REQUIRE_SECCOMP();
    for (const int error : {EPERM, ENOSYS}) {
        RunOptions options;
        options.before_exec = [error] { fail_call_when(SYS_prctl, 0, PR_CAP_AMBIENT, error); };
        for (const std::string command :
             {"--noambient", "--addamb=cap_chown", "--delamb=cap_chown"}) {
            SCOPED_TRACE(command);
            const std::string want =
                "refused (" + std::string(strerror(error)) + "): the ambient vector cannot be read";
            const RunResult traced = run_kelrun({"--trace", command}, options);
            EXPECT_EQ(traced.status, 1);
            EXPECT_EQ(line_for(traced.err, command), want);
            const RunResult plain = run_kelrun({command}, options);
            EXPECT_EQ(reason_line_of(plain.err), "kelrun: [" + command + "] " + want);
        }
    }
}

TEST(Trace, AnAssertionSaysWhetherItHoldsAndWhatItSaw) {
    KELRUN_REQUIRE_ROOT();
    const std::vector<Case> cases = {
        {.args = {"--is-uid=65534"}, .err = "holds"},
        {.args = {"--is-uid=0"}, .status = 1, .err = "does not hold: uid 65534,65534,65534"},
        {.args = {"--is-gid=7"}, .status = 1, .err = "does not hold: gid 65534,65534,65534"},
        {.args = {"--has-a=cap_chown"}, .status = 1, .err = "does not hold: ambient = none"},
        {.args = {"--has-p=cap_chown"}, .status = 1, .err = "does not hold: permitted = none"},
        {.args = {"--has-no-new-privs"},
         .status = 1,
         .err = "does not hold: no-new-privs is not set"},
        {.args = {"--has-p=cap_nonesuch"},
         .status = 1,
         .err = "does not hold: velquor knows no capability [cap_nonesuch]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const RunResult r = run_kelrun({"--trace", c.args[0]}, as_nobody());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(line_for(r.err, c.args[0]), c.err) << r.err;
    }
}

// What the kernel shows of kelrun's state before (the test process's own,
// which a root kelrun starts with) and after (the started program's).
struct Change {
    std::vector<std::string> args;  // the traced command comes last
    std::function<std::string(const std::string& before, const std::string& after)> expected;
};

std::string cap_delta(const char* label, uint64_t before, uint64_t after) {
    std::string text = label;
    if (after & ~before) text += " +" + names_of(after & ~before);
    if (before & ~after) text += " -" + names_of(before & ~after);
    return text;
}

std::string id_delta(const char* label, const std::string& before, const std::string& after) {
    auto three = [](const std::string& field) {
        std::istringstream in(field);
        std::string r, e, s;
        in >> r >> e >> s;
        return r + "," + e + "," + s;
    };
    return std::string(label) + " " + three(before) + " -> " + three(after);
}

TEST(Trace, AChangeIsWhatTheKernelShowsChanged) {
    KELRUN_REQUIRE_ROOT();
    auto bounding_change = [](const std::string& b, const std::string& a) {
        return cap_delta("bounding", status_mask(b, "CapBnd"), status_mask(a, "CapBnd"));
    };
    // Eight of the bounding vector: as many as a change still lists by name.
    uint64_t eight = 0;
    const uint64_t bounding = status_mask(self_status(), "CapBnd");
    for (int c = 0; c < 64 && __builtin_popcountll(eight) < 8; ++c) eight |= bounding & bit(c);
    ASSERT_EQ(__builtin_popcountll(eight), 8);
    const std::vector<Change> cases = {
        {{"--drop=cap_net_raw,cap_sys_admin"}, bounding_change},
        {{"--drop=" + names_of(eight)}, bounding_change},
        {{"--inh=cap_chown,cap_kill"},
         [](const std::string& b, const std::string& a) {
             return cap_delta("i", status_mask(b, "CapInh"), status_mask(a, "CapInh"));
         }},
        {{"--inh=cap_chown", "--addamb=cap_chown"},
         [](const std::string& b, const std::string& a) {
             return cap_delta("ambient", status_mask(b, "CapAmb"), status_mask(a, "CapAmb"));
         }},
        {{"--gid=5"},
         [](const std::string& b, const std::string& a) {
             return id_delta("gid", status_field(b, "Gid"), status_field(a, "Gid"));
         }},
        {{"--groups=3,1,2"},
         [](const std::string&, const std::string& a) {
             std::istringstream in(status_field(a, "Groups"));
             std::string text = "groups";
             for (std::string id; in >> id;) text += " +" + id;
             return text;
         }},
        {{"--no-new-privs"},
         [](const std::string& b, const std::string& a) {
             return "no-new-privs " + status_field(b, "NoNewPrivs") + " -> " +
                    status_field(a, "NoNewPrivs");
         }},
        {{"--print"}, [](const std::string&, const std::string&) { return "no change"; }},
    };
    const std::string before = self_status();
    // Groups start empty, so that the groups a case sets are all added.
    RunOptions options;
    options.before_exec = [] {
        if (setgroups(0, nullptr) != 0) child_setup_failed("setgroups");
    };
    ASSERT_EQ(status_field(before, "NoNewPrivs"), "0");
    for (const Change& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult r =
            run_kelrun(concat(concat({"--trace"}, c.args), then_show_status()), options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(line_for(r.err, c.args.back()), c.expected(before, r.out)) << r.err;
    }
}

// Each line is what its own command changed: the state before a command
// is the state the one before it left, traced or not, and what the kernel
// changed on its own at a command (ambient goes with inheritable) shows at
// that command.
TEST(Trace, EachLineIsWhatItsOwnCommandChanged) {
    KELRUN_REQUIRE_ROOT();
    const uint64_t bounding = status_mask(self_status(), "CapBnd");
    for (int cap : {0, 1, 13, 21}) ASSERT_TRUE(bounding & bit(cap)) << cap_name(cap);
    const std::string l = trace_prefix;
    // More groups than the snapshot's first room for them holds.
    std::string forty = "--groups=1";
    for (int id = 2; id <= 40; ++id) {
        forty += ",";
        forty += std::to_string(id);
    }
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"--drop=cap_net_raw", "--trace", "--drop=cap_sys_admin"},
         {l + "[--drop=cap_sys_admin] bounding -cap_sys_admin"}},
        {{"--trace", "--quiet", "--drop=cap_net_raw"},
         {l + "[--quiet] no change", l + "[--drop=cap_net_raw] bounding -cap_net_raw"}},
        {{"--trace", "--drop=cap_net_raw", "--drop=cap_sys_admin", "--drop=cap_dac_override"},
         {l + "[--drop=cap_net_raw] bounding -cap_net_raw",
          l + "[--drop=cap_sys_admin] bounding -cap_sys_admin",
          l + "[--drop=cap_dac_override] bounding -cap_dac_override"}},
        {{"--trace", "--drop=cap_net_raw", "--has-b=cap_chown", "--drop=cap_sys_admin"},
         {l + "[--drop=cap_net_raw] bounding -cap_net_raw", l + "[--has-b=cap_chown] holds",
          l + "[--drop=cap_sys_admin] bounding -cap_sys_admin"}},
        {{"--trace", "--inh=cap_chown", "--addamb=cap_chown", "--has-a=cap_chown", "--inh="},
         {l + "[--inh=cap_chown] i +cap_chown", l + "[--addamb=cap_chown] ambient +cap_chown",
          l + "[--has-a=cap_chown] holds", l + "[--inh=] i -cap_chown; ambient -cap_chown"}},
        {{"--trace", forty, "--drop=cap_net_raw", "--groups=41"},
         {l + "[" + forty + "] groups 40 added, 0 removed, 40 now",
          l + "[--drop=cap_net_raw] bounding -cap_net_raw",
          l + "[--groups=41] groups 1 added, 40 removed, 1 now"}},
        {{"--trace", "--iab=^cap_chown"},
         {l + "[--iab=^cap_chown] i +cap_chown; ambient +cap_chown"}},
        {{"--trace", "--forkfor=10", "--drop=cap_net_raw", "--killit=9", "--drop=cap_sys_admin"},
         {l + "[--forkfor=10] no change", l + "[--drop=cap_net_raw] bounding -cap_net_raw",
          l + "[--killit=9] no change", l + "[--drop=cap_sys_admin] bounding -cap_sys_admin"}},
    };
    // Groups start empty, so that the groups a case sets are all added.
    RunOptions options;
    options.before_exec = [] {
        if (setgroups(0, nullptr) != 0) child_setup_failed("setgroups");
    };
    for (const auto& [args, lines] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const RunResult r = run_kelrun(args, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(trace_lines(r.err), lines);
    }
}

// The driver traces each command from the one "--trace" turns it on; here
// the test calls the trace as the driver does, in a child, and itself
// changes the state where an untraced command would run between two traced
// ones, or after a hand-off's line (which reads no state after it).  The
// next traced command must not show that change as its own.
TEST(Trace, AChangeBetweenTracedCommandsIsNotTheNextOnes) {
    KELRUN_REQUIRE_ROOT();
    const uint64_t bounding = status_mask(self_status(), "CapBnd");
    int dropped = 0;
    while (dropped < 64 && !(bounding & bit(dropped))) ++dropped;
    ASSERT_LT(dropped, 64);
    struct Between {
        const char* name;
        bool handoff;  // the second command is a hand-off, else untraced
    };
    for (const Between between : {Between{"an untraced command", false}, {"a hand-off", true}}) {
        SCOPED_TRACE(between.name);
        ScratchDir dir("trace-between");
        const std::string err_path = dir.at("err");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(20);  // a hang ends the child, and the test fails
            const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, 2) != 2) _exit(2);
            char* argv[] = {const_cast<char*>("kelrun"), const_cast<char*>("--first"),
                            const_cast<char*>("--"), const_cast<char*>("--third"), nullptr};
            char* envp[] = {nullptr};
            RunState state;
            state.trace = true;
            auto command = [&](int index) {
                return Arg{4, argv, envp, index, argv[index], nullptr};
            };
            const Arg first = command(1), second = command(2), third = command(3);
            trace_begin(state, first, StepKind::change);
            trace_end();
            if (between.handoff) {
                trace_begin(state, second, StepKind::exec_shell);
                trace_hand_off(state, second, StepKind::exec_shell);
            }
            if (cap_drop_bound(dropped) != 0) _exit(3);
            trace_begin(state, third, StepKind::change);
            trace_end();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::ifstream in(err_path);
        const std::string err{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(line_for(err, "--first"), "no change") << err;
        EXPECT_EQ(line_for(err, "--third"), "no change") << err;
    }
}

// The capabilities of a status mask as the hand-off line shows a set.
std::string shown_mask(uint64_t mask, uint64_t known) {
    if (mask == 0) return "none";
    if (mask == known) return "all";
    const uint64_t missing = known & ~mask;
    if ((mask & ~known) == 0 && __builtin_popcountll(missing) < __builtin_popcountll(mask))
        return "all but " + names_of(missing);
    return names_of(mask);
}

// The state the hand-off line says the program starts with, from the
// program's own /proc/self/status.
std::string started_with(const std::string& status) {
    const uint64_t known = (uint64_t{2} << kernel_last_cap()) - 1;
    auto ids = [&](const char* field) {
        std::istringstream in(status_field(status, field));
        std::string r, e, s;
        in >> r >> e >> s;
        return r + "," + e + "," + s;
    };
    std::istringstream in(status_field(status, "Groups"));
    std::string groups;
    for (std::string id; in >> id;) groups += (groups.empty() ? "" : ",") + id;
    return "e=" + shown_mask(status_mask(status, "CapEff"), known) +
           " p=" + shown_mask(status_mask(status, "CapPrm"), known) +
           " i=" + shown_mask(status_mask(status, "CapInh"), known) +
           " bounding=" + shown_mask(status_mask(status, "CapBnd"), known) +
           " ambient=" + shown_mask(status_mask(status, "CapAmb"), known) + " uid=" + ids("Uid") +
           " gid=" + ids("Gid") + " groups=" + groups;
}

// A set-user-id root copy of cat, which an ordinary user may run.
class SetuidCat : public testing::Test {
  protected:
    void SetUp() override {
        KELRUN_REQUIRE_ROOT();
        path_ = staged_program("/bin/cat");
        ASSERT_EQ(chown(path_.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(path_.c_str(), 04755), 0);
    }
    std::string path_;
};

TEST_F(SetuidCat, TheHandOffLineIsWhatTheProgramStartsWith) {
    struct HandOff {
        RunOptions options;
        std::vector<std::string> args;
        std::string shell;
        std::string note;
    };
    // A user other than root that keeps cap_chown ambient: the uid change
    // clears the ambient vector, so it is raised after it.
    const std::vector<std::string> ambient_non_root = {
        "--caps=cap_chown,cap_setuid+eip", "--keep=1", "--uid=65534", "--caps=cap_chown+eip",
        "--addamb=cap_chown"};
    const std::vector<HandOff> cases = {
        {{}, {"--drop=cap_net_raw", "--inh=cap_chown", "--addamb=cap_chown"}, "/bin/cat", ""},
        {{},
         {"--caps=cap_chown,cap_setuid+eip", "--addamb=cap_chown", "--keep=1", "--uid=65534"},
         "/bin/cat",
         ""},
        {as_nobody(), {}, path_, ""},
        {as_nobody(), {"--no-new-privs"}, path_, "; no-new-privs: its set-id bits are ignored"},
        // uid 0 under noroot gets nothing for being root: only the ambient.
        {{}, {"--secbits=0x1", "--inh=cap_chown", "--addamb=cap_chown"}, "/bin/cat", ""},
        {{}, ambient_non_root, "/bin/cat", ""},
        // The set-user-id program starts with root's sets and no ambient.
        {{}, ambient_non_root, path_, ""},
    };
    for (const HandOff& c : cases) {
        const std::vector<std::string> args =
            concat(concat({"--trace"}, c.args), {"--shell=" + c.shell, "--", "/proc/self/status"});
        SCOPED_TRACE(testing::PrintToString(args));
        const RunResult r = run_kelrun(args, c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(line_for(r.err, "--"), "hands off to [" + c.shell +
                                             "] [/proc/self/status] with " + started_with(r.out) +
                                             c.note)
            << r.out;
    }
}

// Runs that print, fail, assert and hand off, each run with the trace off
// and on: standard output and every message but the trace's own lines are
// the same.
TEST(Trace, NothingButTheTraceLinesDiffersWhenItIsOn) {
    KELRUN_REQUIRE_ROOT();
    const std::vector<std::vector<std::string>> runs = {
        {"--print"},
        {"--current", "--decode=0x3", "--explain=cap_chown", "--modes", "--mode"},
        {"--drop=cap_net_raw", "--has-b=cap_net_raw"},
        {"--dropped=cap_chown"},
        {"--caps=cap_chown+ep", "--inh=cap_kill"},
        {"--caps=bogus"},
        {"--iab=!cap_chown", "--current"},
        {"--iab=nonsense"},
        {"--inh=cap_chown", "--addamb=cap_chown", "--delamb=cap_chown", "--noamb", "--current"},
        {"--secbits=0x2f", "--secbits=0", "--print"},
        {"--keep=2"},
        {"--uid=abc"},
        {"--groups=1,2", "--gid=5", "--uid=7", "--print"},
        {"--user=nobody", "--print"},
        {"--user=no-such-user-here"},
        {"--chroot=/nonexistent"},
        {"--mode=PURE", "--inmode=PURE", "--inmode=NOPRIV"},
        {"--no-new-privs", "--has-no-new-privs", "--supports=cap_chown", "--supports=63"},
        {"--bogus"},
        {"--drop=net_raw"},
        {"--drpo=cap_chown"},
        {"--caps", "cap_chown+ep"},
        {"--strict", "--shell=/bin/echo", "--", "a", "b"},
        {"--shell=/bin/sh", "-+", "-c", "exit 3"},
        {"--quiet", "--shell=/nonexistent", "--"},
        {"--forkfor=0"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(testing::PrintToString(args));
        for (const RunOptions& options : {RunOptions{}, as_nobody()}) {
            const RunResult off = run_kelrun(args, options);
            RunOptions traced = options;
            traced.env = std::vector<std::string>{"KELRUN_TRACE=1", "PATH=/usr/bin:/bin"};
            RunOptions plain = options;
            plain.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
            const RunResult base = run_kelrun(args, plain);
            const RunResult on = run_kelrun(args, traced);
            EXPECT_EQ(on.out, base.out);
            EXPECT_EQ(on.status, base.status);
            // A refusal's reason line gives way to the trace's own line,
            // which gives the same reasons.
            EXPECT_EQ(without_trace(on.err), without_reason_line(base.err));
            const std::string reason = reason_line_of(base.err);
            const std::string none_found =
                "no reason found; run it with --trace to see the state before each step";
            if (!reason.empty() && !reason.ends_with(none_found)) {
                const std::vector<std::string> lines = trace_lines(on.err);
                ASSERT_FALSE(lines.empty());
                // "refused (ERROR): REASONS", a hand-off's "would be refused ...".
                EXPECT_THAT(lines.back(),
                            testing::EndsWith(reason.substr(reason.find("] refused") + 2)));
            }
            EXPECT_EQ(trace_lines(base.err).size(), 0u);
            EXPECT_EQ(off.status, base.status);
        }
    }
}

// Standard error a pipe whose reader has gone, and SIGPIPE as the caller
// left it: at its default, ignored, or blocked, with or without one pending
// for the thread or for the process.
struct BrokenStderr {
    const char* name;
    void (*prepare)();
};

void sigpipe_blocked() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_only, nullptr);
}

const BrokenStderr broken_stderr_callers[] = {
    {"SIGPIPE at its default", [] {}},
    {"SIGPIPE ignored", [] { signal(SIGPIPE, SIG_IGN); }},
    {"SIGPIPE blocked", sigpipe_blocked},
    {"SIGPIPE blocked, one pending for the thread",
     [] {
         sigpipe_blocked();
         raise(SIGPIPE);
     }},
    {"SIGPIPE blocked, one pending for the process",
     [] {
         sigpipe_blocked();
         kill(getpid(), SIGPIPE);
     }},
};

RunOptions with_broken_stderr(const BrokenStderr& caller, bool traced) {
    RunOptions options;
    options.env = std::vector<std::string>{traced ? "KELRUN_TRACE=1" : "KELRUN_TRACE=0"};
    options.before_exec = [prepare = caller.prepare] {
        signal(SIGPIPE, SIG_DFL);
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
        int ends[2];
        if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], STDERR_FILENO) < 0)
            child_setup_failed("making standard error a pipe without a reader");
        close(ends[1]);
        prepare();
    };
    return options;
}

// What the kernel shows of a process's signals.
std::string signal_state(const std::string& status) {
    std::string state;
    for (const char* field : {"SigPnd", "ShdPnd", "SigBlk", "SigIgn", "SigCgt"})
        state += std::string(field) + "=" + status_field(status, field) + " ";
    return state;
}

TEST(Trace, ALineThatCannotBeWrittenIsDroppedAndTheRunGoesOn) {
    const RunResult alone = run_kelrun({"--print"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    for (const BrokenStderr& caller : broken_stderr_callers) {
        SCOPED_TRACE(caller.name);
        const RunResult plain = run_kelrun({"--print"}, with_broken_stderr(caller, false));
        const RunResult traced = run_kelrun({"--print"}, with_broken_stderr(caller, true));
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(plain.out, alone.out);
        EXPECT_EQ(traced.signal, 0);
        EXPECT_EQ(traced.status, 0);
        EXPECT_EQ(traced.out, alone.out);
    }
}

// The program handed off starts with the signal state it would have had
// untraced: no SIGPIPE left pending, none lost, the mask and the
// dispositions the caller gave.
TEST(Trace, ALineThatCannotBeWrittenLeavesTheSignalsAsTheyWere) {
    const uint64_t sigpipe = uint64_t{1} << (SIGPIPE - 1);
    for (const BrokenStderr& caller : broken_stderr_callers) {
        SCOPED_TRACE(caller.name);
        const RunResult plain = run_kelrun(then_show_status(), with_broken_stderr(caller, false));
        const RunResult traced = run_kelrun(then_show_status(), with_broken_stderr(caller, true));
        ASSERT_EQ(plain.status, 0);
        EXPECT_EQ(traced.signal, 0);
        EXPECT_EQ(traced.status, 0);
        if (traced.status != 0) continue;
        EXPECT_EQ(signal_state(traced.out), signal_state(plain.out));
        // The callers differ as they are meant to.  Under emulation the
        // emulator's own signal handling stands between the caller and the
        // program, so there only the comparison above is the test's.
        if (target_emulator()) continue;
        const std::string name = caller.name;
        EXPECT_EQ((status_mask(plain.out, "SigBlk") & sigpipe) != 0,
                  name.find("blocked") != std::string::npos);
        EXPECT_EQ((status_mask(plain.out, "SigIgn") & sigpipe) != 0,
                  name.find("ignored") != std::string::npos);
        EXPECT_EQ((status_mask(plain.out, "SigPnd") & sigpipe) != 0,
                  name.find("for the thread") != std::string::npos);
        EXPECT_EQ((status_mask(plain.out, "ShdPnd") & sigpipe) != 0,
                  name.find("for the process") != std::string::npos);
    }
}

TEST(Trace, OnlyTheCommandsAfterTraceAreTraced) {
    const RunResult r = run_kelrun({"--current", "--trace", "--decode=0x1", "--strict"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(trace_lines(r.err), (std::vector<std::string>{
                                      trace_prefix + "[--decode=0x1] no change",
                                      trace_prefix + "[--strict] no change",
                                  }));
    RunOptions unset_options;
    unset_options.env = std::vector<std::string>{"KELRUN_TRACE=0"};
    const RunResult unset = run_kelrun({"--current"}, unset_options);
    EXPECT_EQ(unset.err, "");
}

// KELRUN_TRACE takes the words scripts use for a switch; a value that is
// none of them leaves the trace off and says so, once.
TEST(Trace, KelrunTraceTakesTheUsualWordsAndSaysWhenItCannotTell) {
    const std::string unknown_tail =
        " is not understood, so the trace stays off: 1, yes, true or on turn it on\n";
    struct Case {
        std::vector<std::string> env;
        bool traced;
        std::string said;  // the line on standard error when untraced
    };
    const std::vector<Case> cases = {
        {{"KELRUN_TRACE=1"}, true, ""},
        {{"KELRUN_TRACE=yes"}, true, ""},
        {{"KELRUN_TRACE=TRUE"}, true, ""},
        {{"KELRUN_TRACE=On"}, true, ""},
        {{}, false, ""},
        {{"KELRUN_TRACE="}, false, ""},
        {{"KELRUN_TRACE=0"}, false, ""},
        {{"KELRUN_TRACE=no"}, false, ""},
        {{"KELRUN_TRACE=False"}, false, ""},
        {{"KELRUN_TRACE=OFF"}, false, ""},
        {{"KELRUN_TRACE=2"}, false, "kelrun: KELRUN_TRACE=2" + unknown_tail},
        {{"KELRUN_TRACE= 1"}, false, "kelrun: KELRUN_TRACE= 1" + unknown_tail},
        {{"KELRUN_TRACE=yes\x1b[2J"}, false, "kelrun: KELRUN_TRACE=yes\\x1b[2J" + unknown_tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env));
        RunOptions options;
        options.env = c.env;
        const RunResult r = run_kelrun({"--decode=0x1"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "0x0000000000000001=cap_chown\n");
        if (c.traced)
            EXPECT_EQ(trace_lines(r.err),
                      std::vector<std::string>{trace_prefix + "[--decode=0x1] no change"});
        else
            EXPECT_EQ(r.err, c.said);
    }
}

// "==" and "=+" start a copy that goes on with the trace: a refusal there
// is explained too.  "--trace" is passed on as an argument, so the program
// the copy hands off to gets the environment as it was; KELRUN_TRACE=1 the
// copy inherits with the environment.
TEST(Trace, TheCopyThatARunStartsGoesOnWithTheTrace) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    const std::string refused = "refused (Invalid argument): keep-caps is 0 or 1";
    for (const std::string command : {"==", "=+"}) {
        SCOPED_TRACE(command);
        const RunResult r = run_kelrun({"--quiet", "--trace", command, "--keep=2"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(line_for(r.err, "--keep=2"), refused) << r.err;
        EXPECT_THAT(line_for(r.err, command),
                    testing::HasSubstr("] [--quiet] [--trace] [--keep=2] with "));
        EXPECT_EQ(without_trace(r.err), "prctl(PR_SET_KEEPCAPS, 2) failed: Invalid argument\n");

        const RunResult env = run_kelrun({"--trace", command, "--shell=/usr/bin/env", "--"});
        ASSERT_EQ(env.status, 0) << env.err;
        EXPECT_THAT(env.out, testing::Not(testing::HasSubstr("KELRUN_TRACE")));
        EXPECT_NE(line_for(env.err, "--shell=/usr/bin/env"), "") << env.err;

        RunOptions inherited;
        inherited.env = std::vector<std::string>{"KELRUN_TRACE=1", "PATH=/usr/bin:/bin"};
        const RunResult by_environment = run_kelrun({command, "--keep=2"}, inherited);
        EXPECT_EQ(line_for(by_environment.err, "--keep=2"), refused) << by_environment.err;
        EXPECT_THAT(line_for(by_environment.err, command),
                    testing::HasSubstr("] [--keep=2] with "));
    }
}

TEST(Trace, ALaunchedProgramThatEndsBadlyIsNoRefusal) {
    const RunResult r = run_kelrun({"--trace", "--shell=/bin/sh", "-+", "-c", "kill -9 $$"});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = trace_lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_THAT(lines[1], testing::StartsWith(trace_prefix + "[-+] starts [/bin/sh] [-c]"));
    EXPECT_THAT(without_trace(r.err), testing::EndsWith(" terminated by signo=9\n"));
}

TEST(Trace, ALineLongerThanItsBufferIsCutShort) {
    // Each argument shows whole; together they fill the line many times.
    std::vector<std::string> args = {"--trace", "--shell=/bin/true", "--"};
    for (int i = 0; i < 40; ++i) args.push_back(std::string(1000, 'a' + i % 26));
    const RunResult r = run_kelrun(args);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 300);
    const std::string line = line_for(r.err, "--");
    EXPECT_THAT(line, testing::StartsWith("hands off to [/bin/true] [" + args[3] + "] ["));
    EXPECT_THAT(line, testing::EndsWith("..."));
    EXPECT_LT(line.size(), 8192u);
    EXPECT_EQ(trace_lines(r.err).size(), 2u);
}

// The shown command has the room of one escaped argument: past it, what
// fits whole is shown and "..." ends it inside the brackets; an escape is
// never split.
TEST(Trace, ACommandTooLongToShowIsCutInsideItsBrackets) {
    const std::string plain(1012, 'x'), escapes = std::string(4, '\x1b');
    const struct {
        std::string command;
        std::string shown;
    } cases[] = {
        {"--shell=" + plain + "abc", "--shell=" + plain + "abc"},  // 1023: fits
        {"--shell=" + plain + "abcd", "--shell=" + plain + "..."},
        {"--shell=" + plain + escapes, "--shell=" + plain + "..."},
        {"--shell=" + plain.substr(4) + escapes, "--shell=" + plain.substr(4) + "\\x1b..."},
    };
    for (const auto& c : cases) {
        const RunResult r = run_kelrun({"--trace", c.command});
        ASSERT_EQ(r.status, 0) << r.err.substr(0, 200);
        const std::vector<std::string> lines = trace_lines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err.substr(0, 200);
        EXPECT_EQ(lines[0], trace_prefix + "[" + c.shown + "] no change");
    }
}

TEST(Trace, TheCommandIsEscapedAsTheUnknownCommandLineShowsIt) {
    const RunResult r = run_kelrun({"--trace", "--shell=a\x1b[2Jb\n", "--explain=\x7f"});
    ASSERT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = trace_lines(r.err);
    ASSERT_GE(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0], trace_prefix + "[--shell=a\\x1b[2Jb\\x0a] no change");
    const RunResult unknown = run_kelrun({"--trace", "a\x1b[2Jb\n"});
    EXPECT_THAT(unknown.err, testing::HasSubstr("kelrun: unknown command [a\\x1b[2Jb\\x0a]"));
}

}  // namespace
