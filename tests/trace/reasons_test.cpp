// A refused step says why without being asked: its own message first, byte
// for byte, then one line "kelrun: [COMMAND] refused (ERROR): REASONS"; with
// the trace on, the trace's line with the same reasons takes its place.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "harness/file_caps.h"
#include "harness/harness.h"
#include "harness/scratch_dir.h"

namespace {

void write_whole(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        child_setup_failed(("writing " + path).c_str());
    close(fd);
}

// For before_exec: a user namespace in which only uid and gid 0 are mapped
// (to root outside); with setgroups denied the child writes the maps itself.
void enter_namespace(bool deny_setgroups) {
    if (!deny_setgroups) return unshare_user_mapped_from_outside("0 0 1\n", "0 0 1\n");
    if (unshare(CLONE_NEWUSER) != 0) child_setup_failed("unshare(CLONE_NEWUSER)");
    write_whole("/proc/self/setgroups", "deny");
    write_whole("/proc/self/uid_map", "0 0 1");
    write_whole("/proc/self/gid_map", "0 0 1");
}

RunOptions in_namespace(bool deny_setgroups) {
    RunOptions options;
    options.before_exec = [deny_setgroups] { enter_namespace(deny_setgroups); };
    return options;
}

struct ReasonRow {
    std::string name;
    RunOptions options;
    std::vector<std::string> args;  // the refused command comes last
    std::string message;            // its own message on standard error, exact
    std::string reason;             // the reason line after "kelrun: [COMMAND] "
    std::string out = "";           // its own message when it goes to standard output
    std::string program = "";       // a hand-off's program
};

const std::string no_reason_found =
    "no reason found; run it with --trace to see the state before each step";

// The rows: run as an ordinary user, as root, and in user namespaces.
class Reasons : public testing::Test {
  protected:
    void SetUp() override {
        KELRUN_REQUIRE_ROOT();
        // Every user may look into it: a row hands off as nobody.
        ASSERT_EQ(chmod(dir_.path.c_str(), 0755), 0);
        fifo_ = dir_.at("fifo");
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0755), 0);
        script_ = dir_.add_file("script", "#!/kelrun-no-such-interpreter\n", 0755);
        capable_ = staged_program("/bin/true");
        ASSERT_EQ(chmod(capable_.c_str(), 0755), 0);
        // With the effective bit: the program must start with all of permitted.
        write_file_caps(capable_, {.revision = 2,
                                   .effective = true,
                                   .permitted = uint64_t{1} << 10});  // cap_net_bind_service
        busy_ = staged_program("/bin/true");
    }

    std::vector<ReasonRow> rows() const {
        const std::string eperm = "refused (Operation not permitted): ";
        const std::string einval = "refused (Invalid argument): ";
        const std::string busy = busy_;
        RunOptions held_open;
        // The program is open for writing while kelrun starts it.
        held_open.before_exec = [busy] {
            if (open(busy.c_str(), O_WRONLY) < 0) child_setup_failed("opening the program");
        };
        return {
            {"capability text beyond permitted",
             as_nobody(),
             {"--caps=cap_kill+p"},
             "Unable to set capabilities [--caps=cap_kill+p]\n",
             eperm + "cap_kill not in permitted, and nothing raises a capability into permitted"},
            {"ambient raise",
             as_nobody(),
             {"--addamb=cap_net_raw"},
             "failed to raise ambient [cap_net_raw=13]\n",
             eperm + "cap_net_raw not permitted, and an ambient capability must be; cap_net_raw "
                     "not inheritable, and an ambient capability must be"},
            {"groups without cap_setgid",
             as_nobody(),
             {"--groups=0"},
             "Failed to setgroups.\n",
             eperm + "cap_setgid is not effective"},
            {"securebits without cap_setpcap",
             as_nobody(),
             {"--secbits=0x1"},
             "failed to set securebits to 01/0x1\n",
             eperm + "securebits need cap_setpcap, which is not permitted"},
            {"locked securebit",
             {},
             {"--secbits=0x3", "--secbits=0x1"},
             "failed to set securebits to 01/0x1\n",
             eperm + "the lock noroot-locked cannot be cleared"},
            {"no such directory to change root to",
             {},
             {"--chroot=/kelrun-no-such-dir"},
             "Unable to chroot/chdir to [/kelrun-no-such-dir]\n",
             "refused (No such file or directory): no directory [/kelrun-no-such-dir]"},
            {"a value that is no number",
             {},
             {"--uid=abc"},
             "invalid --uid value: want non-negative integer, got \"abc\"\n",
             "refused: the value is not a number"},
            {"a capability name the library lacks",
             as_nobody(),
             {"--explain=cap_nonesuch"},
             "unrecognised value 'cap_nonesuch'\n",
             einval + "velquor knows no capability [cap_nonesuch]"},
            // The list is whole again in the line, the name alone in the reason.
            {"a group the database lacks",
             {},
             {"--groups=kelrun-no-such-group,1"},
             "Failed to identify gid for group [kelrun-no-such-group]\n",
             "refused: no group [kelrun-no-such-group] in the group database"},
            {"a mode the library lacks",
             {},
             {"--mode=pure"},
             "",
             "refused: the library has no mode [pure]; its modes are MIXED, NOPRIV, PURE and "
             "LEGACY",
             "unsupported mode: pure\n"},
            {"user namespace denying setgroups",
             in_namespace(true),
             {"--groups=0"},
             "Failed to setgroups.\n",
             eperm + "this user namespace denies setgroups (/proc/self/setgroups)"},
            {"user namespace without the uid",
             in_namespace(true),
             {"--uid=1000"},
             "Failed to set uid=1000: Invalid argument\n",
             einval + "uid 1000 is not mapped in this user namespace (/proc/self/uid_map)"},
            // The handler saturates a number too large for an id: the kernel
            // was asked for 4294967295, not for 1.
            {"user namespace, group too large for an id",
             in_namespace(false),
             {"--groups=0,4294967297"},
             "Failed to setgroups.\n",
             einval + "group 4294967295 is not mapped in this user namespace (/proc/self/gid_map)"},
            {"program missing",
             {},
             {"--shell=/nonexistent", "--"},
             "execve '/nonexistent' failed!\n",
             "refused (No such file or directory): no such program [/nonexistent]",
             "",
             "/nonexistent"},
            {"FIFO with an execute bit",
             {},
             {"--shell=" + fifo_, "--"},
             "execve '" + fifo_ + "' failed!\n",
             "refused (Permission denied): [" + fifo_ + "] is a FIFO, not a program",
             "",
             fifo_},
            {"script whose interpreter is missing",
             {},
             {"--shell=" + script_, "--"},
             "execve '" + script_ + "' failed!\n",
             "refused (No such file or directory): the interpreter of [" + script_ +
                 "]: no such program [/kelrun-no-such-interpreter]",
             "",
             script_},
            {"file capabilities the bounding vector does not grant",
             {},
             {"--drop=cap_net_bind_service", "--user=nobody", "--shell=" + capable_, "--"},
             "execve '" + capable_ + "' failed!\n",
             "refused (Operation not permitted): the file capabilities of [" + capable_ +
                 "] have the effective bit and ask for more than the bounding vector and the "
                 "inheritable set grant",
             "",
             capable_},
            {"a refusal the rules do not explain",
             held_open,
             {"--shell=" + busy_, "--"},
             "execve '" + busy_ + "' failed!\n",
             "refused (Text file busy): " + no_reason_found,
             "",
             busy_},
        };
    }

    ScratchDir dir_{"reasons"};
    std::string fifo_, script_, capable_, busy_;
};

bool not_here(const ReasonRow& row) {
    // Not applicable under emulation: emulator_makes_no_user_namespace.
    return target_emulator() && row.name.find("user namespace") != std::string::npos;
}

TEST_F(Reasons, TheMessageComesFirstThenOneReasonLine) {
    for (const ReasonRow& row : rows()) {
        SCOPED_TRACE(row.name);
        if (not_here(row)) continue;
        const RunResult r = run_kelrun(row.args, row.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.message + "kelrun: [" + row.args.back() + "] " + row.reason + "\n");
    }
}

// The same reasons in the trace's own line, which takes the reason line's
// place: after the message, or for a hand-off the one line it writes before
// the program is started.
TEST_F(Reasons, UnderTheTraceItsLineTakesThePlaceOfTheReasonLine) {
    const std::string prefix = "kelrun: trace: [";
    for (const ReasonRow& row : rows()) {
        SCOPED_TRACE(row.name);
        if (not_here(row)) continue;
        const RunResult r = run_kelrun(concat({"--trace"}, row.args), row.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, row.out);
        const std::string command = prefix + row.args.back() + "] ";
        if (row.program.empty()) {
            std::string reason = row.reason;
            if (reason.ends_with(no_reason_found))
                reason.replace(reason.size() - no_reason_found.size(), no_reason_found.size(),
                               "no reason found in the state before it");
            // After the trace lines of the commands before it, if any.
            const std::string ending = row.message + command + reason + "\n";
            EXPECT_THAT(r.err, testing::EndsWith(ending)) << r.err;
            if (r.err.size() > ending.size()) {
                EXPECT_EQ(r.err[r.err.size() - ending.size() - 1], '\n') << r.err;
            }
            continue;
        }
        const std::string start = "\n" + command + "hands off to [" + row.program + "] ";
        if (row.reason.ends_with(no_reason_found)) {
            // The rules predict a start: the line says what it would start with.
            EXPECT_THAT(r.err, testing::HasSubstr(start + "with e=")) << r.err;
        } else {
            EXPECT_THAT(r.err,
                        testing::EndsWith(start + "would be " + row.reason + "\n" + row.message))
                << r.err;
        }
        EXPECT_THAT(r.err, testing::EndsWith(row.message)) << r.err;
    }
}

// A run that succeeds says nothing more than it did: no reason line, and
// no reason worked out.
TEST(ReasonLine, ASuccessWritesNothingMore) {
    KELRUN_REQUIRE_ROOT();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--drop=cap_chown", "--has-b=cap_kill"},
          std::vector<std::string>{"--groups=1,2", "--gid=5", "--uid=7", "--is-uid=7"},
          std::vector<std::string>{"--shell=/bin/true", "--"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const RunResult r = run_kelrun(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
