// "--caps=", "--inh=", "--iab=" and the CAP_SETPCAP fixup, as a user meets
// them: messages, refusals, and the sets the kernel ends up holding.
#include <errno.h>
#include <sys/prctl.h>

#include "vectors/vector_cases.h"

namespace {

TEST(SetEditing, MessagesAsRoot) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    const std::vector<Case> cases = {
        {.args = {"--caps=garbage"}, .status = 1, .err = "unable to interpret [--caps=garbage]\n"},
        {.args = {"--caps=cap_kill"},
         .status = 1,
         .err = "unable to interpret [--caps=cap_kill]\n"},
        {.args = {"--strict", "--caps=cap_kill+x"},
         .status = 1,
         .err = "unable to interpret [--caps=cap_kill+x]\n"},
        {.args = {"--caps=cap_kill+ep", "--caps=cap_kill+ep"}, .status = 0},
        // The names are handed on as one "+i" clause, so a bad name fails
        // the whole composed text.
        {.args = {"--inh=nosuch"},
         .status = 1,
         .err = perror_text("Fatal error internalizing capabilities", EINVAL)},
        {.args = {"--inh=cap_kill,nosuch"},
         .status = 1,
         .err = perror_text("Fatal error internalizing capabilities", EINVAL)},
        // A clause in any item would change more than the inheritable flag.
        {.args = {"--inh=cap_kill,cap_sys_admin-ep"},
         .status = 1,
         .err = perror_text("Fatal error internalizing capabilities", EINVAL)},
        {.args = {"--inh=cap_sys_admin,cap_net_raw+e"},
         .status = 1,
         .err = perror_text("Fatal error internalizing capabilities", EINVAL)},
        {.args = {"--inh=cap_kill,cap_net_raw", "--inh=", "--inh=none"}, .status = 0},
        {.args = {"--iab=bogus"}, .status = 1, .err = "iab: 'bogus' malformed\n"},
        {.args = {"--iab=%^cap_kill"}, .status = 1, .err = "iab: '%^cap_kill' malformed\n"},
        {.args = {"--iab=!!cap_kill"}, .status = 1, .err = "iab: '!!cap_kill' malformed\n"},
        {.args = {"--iab=", "--iab=%cap_kill"}, .status = 0},
    };
    for (const Case& c : cases) expect_case(c);
}

TEST(SetEditing, RefusalsAsUnprivilegedCaller) {
    KELRUN_REQUIRE_ROOT();
    const RunOptions nobody = as_nobody();
    const std::vector<Case> cases = {
        {.args = {"--caps=cap_kill+p"},
         .status = 1,
         .err = "Unable to set capabilities [--caps=cap_kill+p]\n"},
        // The fixup state is refused too (CAP_SETPCAP is not permitted);
        // that refusal is silent and the new set alone decides.
        {.args = {"--caps="}, .status = 0},
        {.args = {"--caps=garbage"}, .status = 1, .err = "unable to interpret [--caps=garbage]\n"},
        {.args = {"--inh=cap_kill"},
         .status = 1,
         .err = perror_text("Unable to set inheritable capabilities", EPERM)},
        {.args = {"--inh=", "--inh=none"}, .status = 0},
        {.args = {"--iab=!cap_kill"},
         .status = 1,
         .err = perror_text("unable to set IAB tuple", EPERM)},
        {.args = {"--iab=%cap_kill"},
         .status = 1,
         .err = perror_text("unable to set IAB tuple", EPERM)},
        {.args = {"--iab=^bogus"}, .status = 1, .err = "iab: '^bogus' malformed\n"},
    };
    for (const Case& c : cases) expect_case(c, nobody);
}

struct SetsCase {
    std::vector<std::string> args;
    uint64_t inh, prm, eff;
};

// kelrun's own three flags after the commands, read by a launched child.
TEST(SetEditing, KernelHoldsTheRequestedSets) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    const uint64_t kill = bit(cap_kill), raw = bit(cap_net_raw), chown = bit(cap_chown),
                   setpcap = bit(cap_setpcap);
    const std::vector<SetsCase> cases = {
        {{"--caps=cap_kill,cap_net_raw+ep cap_chown+p"}, 0, kill | raw | chown, kill | raw},
        {{"--caps=cap_kill+p cap_net_raw+eip", "--inh=none"}, 0, kill | raw, raw},
        {{"--caps=cap_kill+p cap_net_raw+eip", "--inh="}, 0, kill | raw, raw},
        {{"--caps=cap_kill+p cap_net_raw+ep", "--inh=cap_kill,cap_net_raw"},
         kill | raw,
         kill | raw,
         raw},
        // CAP_SETPCAP only permitted: the fixup makes it effective while the
        // new set is applied, which lets the inheritable flag take a
        // capability that is not permitted; the new set lowers it again.
        {{"--caps=cap_setpcap,cap_kill+p", "--inh=cap_net_raw"}, raw, setpcap | kill, 0},
        {{"--caps=cap_setpcap+p", "--caps=cap_setpcap+p cap_net_raw+i"}, raw, setpcap, 0},
        {{"--caps=cap_setpcap+p", "--strict", "--strict", "--caps=cap_setpcap+p cap_net_raw+i"},
         raw,
         setpcap,
         0},
    };
    for (const SetsCase& c : cases)
        expect_kelrun_masks(c.args, {{"CapInh", c.inh}, {"CapPrm", c.prm}, {"CapEff", c.eff}});
}

TEST(SetEditing, InheritableChangeKeepsEffectiveAndPermitted) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    const RunResult r = run_kelrun(concat({"--inh=cap_net_raw"}, then_show_kelrun_status()));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string own = self_status();
    EXPECT_EQ(status_mask(r.out, "CapInh"), bit(cap_net_raw));
    EXPECT_EQ(status_mask(r.out, "CapPrm"), status_mask(own, "CapPrm"));
    EXPECT_EQ(status_mask(r.out, "CapEff"), status_mask(own, "CapEff"));
}

TEST(SetEditing, StrictTurnsTheFixupOff) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    const std::vector<Case> cases = {
        {.args = {"--caps=cap_setpcap+p", "--strict", "--caps=cap_setpcap+p cap_net_raw+i"},
         .status = 1,
         .err = "Unable to set capabilities [--caps=cap_setpcap+p cap_net_raw+i]\n"},
        {.args = {"--caps=cap_setpcap,cap_kill+p", "--strict", "--inh=cap_net_raw"},
         .status = 1,
         .err = perror_text("Unable to set inheritable capabilities", EPERM)},
        // Within what is permitted no fixup is needed.
        {.args = {"--caps=cap_setpcap,cap_kill+p", "--strict", "--inh=cap_kill"}, .status = 0},
    };
    for (const Case& c : cases) expect_case(c);
}

TEST(SetEditing, IabReachesTheKernel) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    const uint64_t own_bound = own_mask("CapBnd");
    struct IabCase {
        std::vector<std::string> args;
        uint64_t inh, amb, bnd;
    };
    const std::vector<IabCase> cases = {
        {{"--iab=!cap_kill,^cap_chown,%cap_net_raw"},
         bit(cap_chown) | bit(cap_net_raw),
         bit(cap_chown),
         own_bound & ~bit(cap_kill)},
        {{"--inh=cap_kill", "--iab=^cap_kill", "--iab="}, 0, 0, own_bound},
        {{"--iab=!%cap_net_raw"}, bit(cap_net_raw), 0, own_bound & ~bit(cap_net_raw)},
    };
    for (const IabCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunResult r = run_kelrun(concat(c.args, then_show_status()));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(status_mask(r.out, "CapInh"), c.inh);
        EXPECT_EQ(status_mask(r.out, "CapAmb"), c.amb);
        EXPECT_EQ(status_mask(r.out, "CapBnd"), c.bnd);
    }
}

}  // namespace

// A caller without CAP_SETPCAP may re-apply its own tuple: a capability
// already gone from the bounding vector is not dropped again, which the
// kernel would refuse.
TEST(SetEditing, AnUnprivilegedCallerReappliesItsOwnIab) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    RunOptions dropped_then_nobody;
    dropped_then_nobody.before_exec = [] {
        if (prctl(PR_CAPBSET_DROP, cap_kill, 0, 0, 0) != 0) child_setup_failed("dropping cap_kill");
        become_nobody();
    };
    const RunResult own = run_kelrun({"--current"}, dropped_then_nobody);
    ASSERT_EQ(own.status, 0) << own.err;
    const std::string prefix = "Current IAB: ";
    const std::vector<std::string> lines = lines_of(own.out);
    ASSERT_EQ(lines.size(), 2u) << own.out;
    ASSERT_EQ(lines[1].rfind(prefix, 0), 0u) << lines[1];
    const std::string tuple = lines[1].substr(prefix.size());
    EXPECT_THAT(tuple, testing::HasSubstr("!cap_kill"));
    const RunResult again = run_kelrun(
        concat({"--iab=" + tuple, "--iab=!cap_kill"}, then_show_status()), dropped_then_nobody);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(status_mask(again.out, "CapBnd"), own_mask("CapBnd") & ~bit(cap_kill));
}
