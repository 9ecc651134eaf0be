// "--modes", "--mode" and "--mode=": the library's named modes, what a
// mode leaves in the kernel, and the texts of a malformed "--mode".
#include <errno.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <velquor.h>

#include "credentials.h"
#include "credentials_test.h"
#include "kernel_names.h"

namespace {

const std::string eperm = strerror(EPERM);

std::vector<std::string> library_modes() {
    std::vector<std::string> names;
    for (int m = 1; strcmp(cap_mode_name(static_cast<cap_mode_t>(m)), "UNKNOWN") != 0; ++m)
        names.push_back(cap_mode_name(static_cast<cap_mode_t>(m)));
    return names;
}

TEST(ModeCommands, ModesListsEveryNamedModeOfTheLibrary) {
    std::string expected = "Supported modes:";
    for (const std::string& name : library_modes()) expected += " " + name;
    const RunResult r = run_kelrun({"--modes", "--modes"});
    EXPECT_EQ(r.out, expected + "\n" + expected + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(library_modes(), testing::IsSupersetOf({"NOPRIV", "PURE", "LEGACY"}));
}

struct ModeCase {
    std::vector<std::string> args;
    std::string mode;
};

// What "--mode" shows must be what "--inmode=" agrees with.
void expect_modes(const std::vector<ModeCase>& cases) {
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult shown = run_kelrun(concat(c.args, {"--mode"}));
        EXPECT_EQ(shown.out, "Mode: " + c.mode + "\n");
        EXPECT_EQ(shown.err, "");
        EXPECT_EQ(shown.status, 0);
        const RunResult asserted = run_kelrun(concat(c.args, {"--inmode=" + c.mode}));
        EXPECT_EQ(asserted.out, "");
        EXPECT_EQ(asserted.status, 0);
    }
}

TEST(ModeCommands, ModeShowsTheModeTheStateIsIn) {
    KELRUN_REQUIRE_ROOT();
    std::vector<ModeCase> cases = {
        {{"--mode=NOPRIV"}, "NOPRIV"},
        {{"--mode=PURE"}, "PURE"},
        {{"--mode=LEGACY"}, "LEGACY"},
        {{"--mode=LEGACY", "--keep=1"}, "LEGACY"},
        // Locked bits without the ambient-raise pair fit no named mode.
        {{"--secbits=0x2f"}, "MIXED"},
        // PURE's securebits, but with an ambient capability raised.
        {{"--inh=cap_net_raw", "--addamb=cap_net_raw", "--secbits=0xcf"}, "MIXED"},
        // The kernel's default model leaves keep-caps free, not locked.
        {{"--secbits=0x20"}, "MIXED"},
        // NOPRIV in all but no-new-privs is not NOPRIV; its securebits and
        // empty ambient vector are PURE's.
        {{"--secbits=0xef", "--drop=all", "--caps="}, "PURE"},
        {{"--secbits=0xef", "--drop=all", "--caps=", "--no-new-privs"}, "NOPRIV"},
    };
    if (prctl(PR_GET_SECUREBITS, 0, 0, 0, 0) == 0) cases.push_back({{}, "LEGACY"});
    expect_modes(cases);
}

// The exec securebits grant nothing: PURE and NOPRIV hold beside them and
// keep them; LEGACY is every bit off, so setting it clears the exec flags,
// and the kernel refuses it while one of their locks is set.
TEST(ModeCommands, ExecSecurebitsAreNoLegacyAndNoObstacleToTheOthers) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_EXEC_SECUREBITS();
    expect_modes({
        {{"--secbits=0x100"}, "MIXED"},
        {{"--secbits=0x810"}, "MIXED"},
        {{"--secbits=0x510", "--mode=LEGACY"}, "LEGACY"},
        {{"--secbits=0xf00", "--mode=PURE"}, "PURE"},
        {{"--secbits=0xf00", "--mode=NOPRIV"}, "NOPRIV"},
    });
    const RunResult kept = run_kelrun({"--secbits=0xf00", "--mode=NOPRIV", "--print"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_THAT(kept.out, testing::HasSubstr("\nSecurebits: 07757/0xfef/12'b111111101111 "));
    expect_refusals({{.args = {"--secbits=0x200", "--mode=LEGACY"},
                      .out = "failed to set mode [LEGACY]: " + eperm + "\n"},
                     {.args = {"--secbits=0x800", "--mode=LEGACY"},
                      .out = "failed to set mode [LEGACY]: " + eperm + "\n"}},
                    {});
}

// A NOPRIV process whose bounding vector cannot be read is not shown to be
// NOPRIV: MIXED is the answer for a state that cannot be read.
TEST(ModeCommands, AStateThatCannotBeReadIsMixed) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_SECCOMP();
    RunOptions nopriv_then_unreadable;
    nopriv_then_unreadable.before_exec = [] {
        if (cap_set_mode(CAP_MODE_NOPRIV) != 0) child_setup_failed("entering NOPRIV");
        fail_bounding_reads_before_last(EPERM);
    };
    expect_case({.args = {"--mode"}, .out = "Mode: MIXED\n"}, nopriv_then_unreadable);
    expect_case({.args = {"--inmode=NOPRIV"},
                 .status = 1,
                 .out = "mismatched mode got=MIXED want=NOPRIV\n"},
                nopriv_then_unreadable);
}

TEST(ModeCommands, NoprivLeavesAProcessThatCanNeverRegainPrivilege) {
    KELRUN_REQUIRE_ROOT();
    const RunResult status = run_kelrun(concat({"--mode=NOPRIV"}, then_show_status()));
    ASSERT_EQ(status.status, 0) << status.err;
    for (const char* field : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
        EXPECT_EQ(status_mask(status.out, field), 0u) << field;
    EXPECT_EQ(status_field(status.out, "NoNewPrivs"), "1");
    // Still uid 0, which no longer means anything.
    EXPECT_EQ(status_field(status.out, "Uid"), all_ids(0));

    // The securebits word, read by an independent tool in the started
    // program (which may know the ambient pair only by number) and by the
    // kernel in the process itself: every flag on and locked, keep-caps off.
    const RunResult dump =
        run_kelrun({"--mode=NOPRIV", "--shell=/usr/bin/setpriv", "--", "--dump"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_THAT(dump.out,
                testing::HasSubstr(
                    "\nSecurebits: noroot,noroot_locked,no_setuid_fixup,no_setuid_fixup_locked,"
                    "keep_caps_locked,"));
    const unsigned own_bits = static_cast<unsigned>(prctl(PR_GET_SECUREBITS, 0, 0, 0, 0));
    const ChildRun run = in_child(
        {},
        [] {
            std::string text = "--mode=NOPRIV";
            RunState state;
            char* argv[] = {text.data(), nullptr};
            cmd_mode(state, Arg{1, argv, nullptr, 0, text.data(), text.data() + strlen("--mode")});
        },
        [] { return "securebits=" + std::to_string(prctl(PR_GET_SECUREBITS, 0, 0, 0, 0)) + "\n"; });
    EXPECT_EQ(run.status, 0) << run.output;
    const unsigned nopriv_bits = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                                 SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
                                 SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
    EXPECT_THAT(
        run.after,
        testing::HasSubstr("\nsecurebits=" +
                           std::to_string((own_bits & ~VQ_SECBITS_CLASSIC) | nopriv_bits) + "\n"));

    expect_refusals(
        {
            {.args = {"--mode=NOPRIV", "--mode=LEGACY"},
             .out = "failed to set mode [LEGACY]: " + eperm + "\n"},
            {.args = {"--mode=NOPRIV", "--mode=PURE"},
             .out = "failed to set mode [PURE]: " + eperm + "\n"},
            {.args = {"--mode=NOPRIV", "--secbits=0"},
             .err = "failed to set securebits to 00/0x0\n"},
            {.args = {"--mode=NOPRIV", "--keep=1"},
             .err = "prctl(PR_SET_KEEPCAPS, 1) failed: " + eperm + "\n"},
            {.args = {"--mode=NOPRIV", "--chroot=/"},
             .err = "unable to raise CAP_SYS_CHROOT: " + eperm + "\n"},
        },
        {});

    // Whatever the program started next does, it starts with nothing.
    const RunResult again =
        run_kelrun(concat({"--mode=NOPRIV", "--cap-uid=0"}, then_show_status()));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(status_mask(again.out, "CapPrm"), 0u);
    EXPECT_EQ(status_mask(again.out, "CapEff"), 0u);
}

TEST(ModeCommands, ThePrintReportShowsTheNoprivSecurebits) {
    KELRUN_REQUIRE_ROOT();
    if (prctl(PR_GET_SECUREBITS, 0, 0, 0, 0) != 0)
        KELRUN_SKIP("this process already has securebits set");
    const RunResult r = run_kelrun({"--mode=NOPRIV", "--print"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line :
         {"\nSecurebits: 0357/0xef/8'b11101111 (no-new-privs=1)\n",
          "\n secure-noroot: yes (locked)\n", "\n secure-no-suid-fixup: yes (locked)\n",
          "\n secure-keep-caps: no (locked)\n", "\n secure-no-ambient-raise: yes (locked)\n",
          "\nGuessed mode: NOPRIV (2)\n", "\nBounding set =\n", "\nAmbient set =\n"})
        EXPECT_THAT(r.out, testing::HasSubstr(line));
}

TEST(ModeCommands, NamesThatAreNoSettableModeStopTheRunOnStandardOutput) {
    KELRUN_REQUIRE_ROOT();
    expect_refusals(
        {
            {.args = {"--mode="}, .out = "unsupported mode: \n"},
            {.args = {"--mode=nopriv"}, .out = "unsupported mode: nopriv\n"},
            {.args = {"--mode=Legacy"}, .out = "unsupported mode: Legacy\n"},
            {.args = {"--mode=NOPRIV "}, .out = "unsupported mode: NOPRIV \n"},
            // The end of the list is not a name one can ask for.
            {.args = {"--mode=UNKNOWN"}, .out = "unsupported mode: UNKNOWN\n"},
            {.args = {"--mode==NOPRIV"}, .out = "unsupported mode: =NOPRIV\n"},
            {.args = {"--mode=MIXED"},
             .out = std::string("failed to set mode [MIXED]: ") + strerror(EINVAL) + "\n"},
        },
        {});
    expect_refusals(
        {
            {.args = {"--mode=NOPRIV"}, .out = "failed to set mode [NOPRIV]: " + eperm + "\n"},
            {.args = {"--mode=PURE"}, .out = "failed to set mode [PURE]: " + eperm + "\n"},
        },
        as_nobody());
}

TEST(ModeCommands, AnyOtherModeArgumentIsAnUnrecognizedCommand) {
    const RunResult bogus = run_kelrun({"--kelrun-bogus"});
    ASSERT_THAT(bogus.out, testing::StartsWith("usage: "));
    for (const char* arg :
         {"--modex", "--mode-x", "--mode:NOPRIV", "--modes=", "--modesx", "--mode NOPRIV"}) {
        SCOPED_TRACE(arg);
        const RunResult r = run_kelrun(concat({arg}, then_echo));
        EXPECT_EQ(r.out, "unrecognized command [" + std::string(arg) + "]\n" + bogus.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
    // Earlier commands run first; a run that begins with "--help" never
    // gets that far.
    const RunResult after = run_kelrun({"--modes", "--modex"});
    EXPECT_THAT(after.out, testing::StartsWith("Supported modes:"));
    EXPECT_THAT(after.out, testing::HasSubstr("\nunrecognized command [--modex]\nusage: "));
    EXPECT_EQ(after.status, 1);
    const RunResult help = run_kelrun({"--help", "--modex"});
    EXPECT_THAT(help.out, testing::StartsWith("usage: "));
    EXPECT_THAT(help.out, testing::Not(testing::HasSubstr("unrecognized")));
    EXPECT_EQ(help.status, 0);
}

}  // namespace
