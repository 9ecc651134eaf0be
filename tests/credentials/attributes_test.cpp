// "--keep=", "--secbits=", "--no-new-privs" and "--chroot=": what the
// kernel shows afterwards, and the exact messages when it refuses.
#include <errno.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <velquor.h>

#include <filesystem>
#include <fstream>

#include "credentials.h"
#include "credentials_test.h"
#include "harness/emulation.h"
#include "harness/scratch_dir.h"

namespace {

// The expected messages take their error text from strerror, so they follow the C library's
// wording instead of a spelled-out copy.
const std::string einval = strerror(EINVAL);
const std::string eperm = strerror(EPERM);

// The kernel's number for CAP_SYS_CHROOT, used below both as a prctl argument and as a libcap
// capability value.
constexpr int cap_sys_chroot = 18;

TEST(Attributes, RefusedValuesStopTheRunWithTheirMessage) {
    KELRUN_REQUIRE_ROOT();
    // 4294967296 is 2^32: the messages show it arriving at the kernel as 4294967295, so it is
    // capped and does not wrap round to a legal 0. The pairs of --secbits depend on order: 0x2f
    // sets noroot together with its lock, so 46 (0x2e), which differs only in clearing noroot, is
    // refused, and so is 0. The number is reported in octal and in hex, each with its prefix,
    // which is why zero reads 00/0x0.
    expect_refusals(
        {
            {.args = {"--keep="},
             .err = "invalid --keep value: want non-negative integer, got \"\"\n"},
            {.args = {"--keep=-1"},
             .err = "invalid --keep value: want non-negative integer, got \"-1\"\n"},
            {.args = {"--keep=2"}, .err = "prctl(PR_SET_KEEPCAPS, 2) failed: " + einval + "\n"},
            {.args = {"--keep=4294967296"},
             .err = "prctl(PR_SET_KEEPCAPS, 4294967295) failed: " + einval + "\n"},
            // A locked keep-caps bit refuses every change.
            {.args = {"--secbits=0x20", "--keep=1"},
             .err = "prctl(PR_SET_KEEPCAPS, 1) failed: " + eperm + "\n"},
            {.args = {"--secbits="},
             .err = "invalid --secbits value: want non-negative integer, got \"\"\n"},
            {.args = {"--secbits=-1"},
             .err = "invalid --secbits value: want non-negative integer, got \"-1\"\n"},
            {.args = {"--secbits=0x2f", "--secbits=46"},
             .err = "failed to set securebits to 056/0x2e\n"},
            {.args = {"--secbits=4294967296"},
             .err = "failed to set securebits to 037777777777/0xffffffff\n"},
            {.args = {"--secbits=0x2f", "--secbits=0"},
             .err = "failed to set securebits to 00/0x0\n"},
        },
        {});
    // Writing securebits needs CAP_SETPCAP whatever the value, so even 0, which asks for no bit at
    // all, is refused here.
    expect_refusals(
        {
            {.args = {"--secbits=1"}, .err = "failed to set securebits to 01/0x1\n"},
            {.args = {"--secbits=0"}, .err = "failed to set securebits to 00/0x0\n"},
        },
        as_nobody());
}

// With keep-caps on, the plain setuid keeps the permitted flag, so the way
// back to root stays open; without it the way is closed.
TEST(Attributes, KeepDecidesWhetherPlainSetuidKeepsPrivilege) {
    KELRUN_REQUIRE_ROOT();
    // Both lists end with keep-caps on. In the second the later option overrides the earlier one,
    // and 0x1 must read as 1.
    for (const std::vector<std::string>& keep :
         {std::vector<std::string>{"--keep=1"}, {"--keep=0", "--keep=0x1"}}) {
        SCOPED_TRACE(testing::PrintToString(keep));
        // Options act from left to right: --uid=1 gives up uid 0, then --cap-uid=0 can return only
        // if CAP_SETUID is still in the permitted set. The uids in the started program tell
        // whether it did.
        const RunResult r =
            run_kelrun(concat(concat(keep, {"--uid=1", "--cap-uid=0"}), then_show_status()));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(status_field(r.out, "Uid"), all_ids(0));
    }
    // The empty list covers the kernel's default, and the other one shows that --keep=0 really
    // undoes an earlier --keep=1.
    for (const std::vector<std::string>& keep :
         {std::vector<std::string>{}, {"--keep=1", "--keep=0"}}) {
        SCOPED_TRACE(testing::PrintToString(keep));
        const RunResult r =
            run_kelrun(concat(concat(keep, {"--uid=1", "--cap-uid=0"}), then_show_status()));
        EXPECT_EQ(without_reason_line(r.err), "Failed to cap_setuid(0): " + eperm + "\n");
        EXPECT_EQ(r.status, 1);
    }
    // Keep-caps needs no privilege.
    const RunResult nobody = run_kelrun(concat({"--keep=1", "--keep=0"}, then_echo), as_nobody());
    EXPECT_EQ(nobody.out, "still running\n");
    EXPECT_EQ(nobody.status, 0);
}

// The kernel accepts a locked securebits word again only when it is the same
// value, so a second write shows exactly what the first one wrote.
TEST(Attributes, SecbitsWritesTheNumberInAnyBase) {
    KELRUN_REQUIRE_ROOT();
    // All four spell 47: 057 is 5*8+7 and 0x2f is 2*16+15. Read as decimal, 057 would be 57
    // (0x39), which clears the locked no-setuid-fixup bit, and the second write would fail.
    for (const char* again : {"47", "057", "0x2f", "0X2F"}) {
        SCOPED_TRACE(again);
        const RunResult r =
            run_kelrun(concat({"--secbits=0x2f", std::string("--secbits=") + again}, then_echo));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "still running\n");
        EXPECT_EQ(r.status, 0);
    }
    // An independent reader sees the bits in the started program (keep-caps
    // itself is cleared by every exec; its lock is not).
    const RunResult dump =
        run_kelrun({"--secbits=0x2f", "--shell=/usr/bin/setpriv", "--", "--dump"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    // The newline on each side makes this a match of the whole line, so an additional flag would
    // fail the test too.
    EXPECT_THAT(
        dump.out,
        testing::HasSubstr(
            "\nSecurebits: noroot,noroot_locked,no_setuid_fixup,no_setuid_fixup_locked,keep_caps_locked\n"));
}

TEST(Attributes, ThePrintReportShowsSecurebitsAndKeepCaps) {
    KELRUN_REQUIRE_ROOT();
    // The reports below give the complete securebits word, so they hold only when kelrun starts
    // from zero. Bits inherited from this process would change the numbers.
    if (prctl(PR_GET_SECUREBITS, 0, 0, 0, 0) != 0)
        KELRUN_SKIP("this process already has securebits set");
    // No-new-privs is inherited and can't be cleared, so the cases that don't set it must expect
    // whatever this process already has.
    const int nnp = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
    const std::string flag = "(no-new-privs=" + std::to_string(nnp) + ")\n";
    struct Report {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    // The word appears in octal, hex and binary, the binary one led by its digit count: 0x2f is
    // 6'b101111, 0x10 is 5'b10000 and zero is 1'b0. Keep-caps is bit 4 of the same word, so
    // --keep=1 alone yields 0x10.
    const Report cases[] = {
        {{"--secbits=0x2f"},
         {"Securebits: 057/0x2f/6'b101111 " + flag, " secure-noroot: yes (locked)\n",
          " secure-no-suid-fixup: yes (locked)\n", " secure-keep-caps: no (locked)\n",
          " secure-no-ambient-raise: no (unlocked)\n"}},
        {{"--keep=1"},
         {"Securebits: 020/0x10/5'b10000 " + flag, " secure-keep-caps: yes (unlocked)\n"}},
        {{"--no-new-privs"}, {"Securebits: 00/0x0/1'b0 (no-new-privs=1)\n"}},
    };
    for (const Report& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = run_kelrun(concat(c.args, {"--print"}));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& line : c.lines) EXPECT_THAT(r.out, testing::HasSubstr(line));
    }
}

TEST(Attributes, NoNewPrivsReachesTheStartedProgramForAnyCaller) {
    KELRUN_REQUIRE_ROOT();
    const std::string own = status_field(self_status(), "NoNewPrivs");
    // An empty value here would let the last comparison below pass on a field that was found in
    // neither place.
    ASSERT_NE(own, "");
    // Setting the flag takes no privilege, so root and nobody must get the same result.
    for (const RunOptions& options : {RunOptions{}, as_nobody()}) {
        const RunResult set =
            run_kelrun(concat({"--no-new-privs", "--no-new-privs"}, then_show_status()), options);
        ASSERT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(status_field(set.out, "NoNewPrivs"), "1");
        const RunResult unset = run_kelrun(then_show_status(), options);
        EXPECT_EQ(status_field(unset.out, "NoNewPrivs"), own);
    }
}

// A prepared directory: the static helper that prints its working
// directory, and a marker file that exists only in there.
struct RootDir : ScratchDir {
    RootDir() : ScratchDir("root") {
        // The helper has to be static because the new root holds no shared libraries. copy_file
        // also carries over the permission bits, which keeps the copy executable.
        std::filesystem::copy_file(SHOW_CWD_BINARY, at("show_cwd"));
        add_dir("sub");
        // The stream is a temporary, so the text is flushed and the file closed at the end of this
        // statement, before a test can read it.
        std::ofstream(at("marker")) << "inside the new root\n";
    }
};

TEST(Attributes, ChrootMakesTheDirectoryTheRootAndTheWorkingDirectory) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    KELRUN_REQUIRE_ROOT();
    const RootDir root;
    // One start lies outside the new root and one below it. chroot by itself leaves the working
    // directory alone, so cwd=/ in both cases needs the change of directory as well.
    for (const std::string& start : {std::string("/tmp"), root.path + "/sub"}) {
        SCOPED_TRACE("started in " + start);
        RunOptions options = ending_inside_root();
        options.before_exec = [start] {
            if (chdir(start.c_str()) != 0) _exit(126);
        };
        // The marker is asked for by its new name and by its old one. The old path must be
        // missing, since it is now looked up inside the new root.
        const RunResult r = run_kelrun(
            {"--chroot=" + root.path, "--shell=/show_cwd", "--", "/marker", root.path + "/marker"},
            options);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out,
                  "cwd=/\n/marker=inside the new root\n" + root.path + "/marker=(missing)\n");
        EXPECT_EQ(r.status, 0);
    }
}

// The kernel's limit on supplementary groups is the kernel's, not what a
// file at its /proc path in the new root says.
TEST(Attributes, ChrootKeepsTheKernelsGroupsLimit) {
    KELRUN_REQUIRE_ROOT();
    // Two groups are requested, more than either forged limit allows, so believing the file would
    // make the run fail.
    for (const char* forged : {"1\n", "0\n"}) {
        SCOPED_TRACE(std::string("the new root's limit says ") + forged);
        const RootDir root;
        root.add_file("proc/sys/kernel/ngroups_max", forged, 0644);
        expect_case({.args = {"--chroot=" + root.path, "--groups=1,2"}}, ending_inside_root());
    }
}

TEST(Attributes, ChrootFailuresAreClearMessages) {
    KELRUN_REQUIRE_ROOT();
    const RootDir root;
    expect_refusals(
        {
            // No newline after this one.
            {.args = {"--chroot=/kelrun-no-such-dir"},
             .err = "Unable to chroot/chdir to [/kelrun-no-such-dir]\n"},
            {.args = {"--chroot="}, .err = "Unable to chroot/chdir to []\n"},
            {.args = {"--chroot=" + root.path + "/marker"},
             .err = "Unable to chroot/chdir to [" + root.path + "/marker]\n"},
        },
        {});
    // The directory itself is fine this time, so the message can only come from the capability
    // step ahead of the chroot.
    expect_refusals({{.args = {"--chroot=" + root.path},
                      .err = "unable to raise CAP_SYS_CHROOT: " + eperm + "\n"}},
                    as_nobody());

    // Root, but without CAP_SYS_CHROOT anywhere in reach.
    RunOptions no_chroot;
    // Dropping the capability from the bounding set takes effect at the exec: a program started by
    // root gets its permitted set cut down by the bounding set, so kelrun runs with uid 0 but
    // without this one.
    no_chroot.before_exec = [] {
        if (prctl(PR_CAPBSET_DROP, cap_sys_chroot, 0, 0, 0) != 0) _exit(126);
    };
    expect_refusals({{.args = {"--chroot=" + root.path},
                      .err = "unable to raise CAP_SYS_CHROOT: " + eperm + "\n"}},
                    no_chroot);

    // The new root lacks the shell and this program.
    const Case missing[] = {
        {.args = {"--"}, .err = "execve '/bin/bash' failed!\n"},
        {.args = {"--shell=/bin/sh", "--", "-c", "true"}, .err = "execve '/bin/sh' failed!\n"},
        {.args = {"-+"}, .err = std::string("child failed to start: ") + strerror(ENOENT) + "\n"},
        {.args = {"=="}, .err = "execve '" + kelrun_binary() + "' failed!\n"},
    };
    for (const Case& m : missing) {
        SCOPED_TRACE(testing::PrintToString(m.args));
        // The chroot comes first and succeeds, so each message belongs to the later attempt to
        // start a program.
        const RunResult r =
            run_kelrun(concat({"--chroot=" + root.path}, m.args), ending_inside_root());
        EXPECT_EQ(without_reason_line(r.err), m.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.signal, 0);
    }
}

// CAP_SYS_CHROOT is effective only for the call itself, whether or not the
// chroot works: seen from inside the process, also as it exits on failure.
TEST(Attributes, ChrootPutsTheCapabilityStateBack) {
    KELRUN_REQUIRE_ROOT();
    const RootDir root;
    // Where /marker can't be opened, getline leaves the line empty and the snapshot reads
    // "marker=", so only the new root gives the full text.
    auto show_marker = [] {
        std::ifstream in("/marker");
        std::string line;
        std::getline(in, line);
        return "marker=" + line + "\n";
    };
    for (const bool works : {true, false}) {
        SCOPED_TRACE(works ? "chroot works" : "chroot fails");
        const std::string path = works ? root.path : root.path + "/kelrun-no-such-dir";
        const ChildRun run = in_child(
            [] {
                // Permitted but not effective, and some other bit effective.
                cap_t caps = cap_get_proc();
                // cap_set_flag takes a pointer to an array of values, so the constant needs an
                // object with an address. Only the effective flag is cleared; the permitted one
                // stays, so that the command can raise it.
                const cap_value_t chroot_cap = cap_sys_chroot;
                if (!caps || cap_set_flag(caps, CAP_EFFECTIVE, 1, &chroot_cap, CAP_CLEAR) != 0 ||
                    cap_set_proc(caps) != 0)
                    _exit(126);
                cap_free(caps);
                // A known starting directory makes both outcomes visible: cwd=/ after success, and
                // still /tmp after a failure.
                if (chdir("/tmp") != 0) _exit(126);
            },
            [path] {
                // A local, writable string, because argv needs non-const pointers. It must outlive
                // the call, as the argument points into it.
                std::string text = "--chroot=" + path;
                RunState state;
                char* argv[] = {text.data(), nullptr};
                // The last two pointers are the whole option and its value: "--chroot=" has 9
                // characters, so the value starts at offset 9 of the same buffer.
                cmd_chroot(state, Arg{1, argv, nullptr, 0, text.data(),
                                      text.data() + strlen("--chroot=")});
                // As the driver ends a refused run.
                if (state.refusal.due) exit(1);
            },
            show_marker);
        // Without this, equal states before and after could also come from a setup in which the
        // capability never appeared.
        EXPECT_THAT(run.before, testing::HasSubstr("cap_sys_chroot"));
        EXPECT_THAT(run.before, testing::HasSubstr("\ncwd=/tmp\n"));
        // The capability text is the first line of a snapshot. Only that line has to match, since
        // the directory and marker lines may rightly change.
        const std::string caps_before = run.before.substr(0, run.before.find('\n'));
        const std::string caps_after = run.after.substr(0, run.after.find('\n'));
        EXPECT_EQ(caps_after, caps_before);
        if (works) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_THAT(run.after, testing::HasSubstr("\ncwd=/\n"));
            EXPECT_THAT(run.after, testing::HasSubstr("\nmarker=inside the new root\n"));
        } else {
            EXPECT_EQ(run.status, 1);
            // The output must be this message alone, so a failure to restore the capabilities
            // could not add a complaint unnoticed.
            EXPECT_EQ(run.output, "Unable to chroot/chdir to [" + path + "]\n");
            EXPECT_THAT(run.after, testing::HasSubstr("\ncwd=/tmp\n"));
        }
    }
}

}  // namespace
