// Requests the kernel would carry out silently or not at all: capabilities
// the running kernel does not have, and "--inh=" values that are more than
// a list of names.  Each is refused before anything is applied, and known
// capabilities keep working.
#include <errno.h>
#include <string.h>

#include "harness/scratch_dir.h"
#include "vectors/vector_cases.h"

namespace {

const std::string einval = strerror(EINVAL);

TEST(KernelLacks, CapabilitiesBeyondTheKernelsLastAreRefused) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    const int last = kernel_last_cap();
    ASSERT_GE(last, 0);
    if (last >= 63) KELRUN_SKIP("this kernel knows all 64 capabilities");
    const std::string lacked = std::to_string(last + 1);
    const std::vector<Case> refused = {
        {.args = {"--caps=63=ep"},
         .status = 1,
         .err = "Unable to set capabilities [--caps=63=ep]\n"},
        {.args = {"--caps=" + lacked + "+i"},
         .status = 1,
         .err = "Unable to set capabilities [--caps=" + lacked + "+i]\n"},
        {.args = {"--caps=cap_kill=ep 63+p"},
         .status = 1,
         .err = "Unable to set capabilities [--caps=cap_kill=ep 63+p]\n"},
        {.args = {"--iab=63"}, .status = 1, .err = "unable to set IAB tuple: " + einval + "\n"},
        {.args = {"--iab=%cap_kill,^" + lacked},
         .status = 1,
         .err = "unable to set IAB tuple: " + einval + "\n"},
        {.args = {"--iab=!" + lacked},
         .status = 1,
         .err = "unable to set IAB tuple: " + einval + "\n"},
        {.args = {"--inh=63"},
         .status = 1,
         .err = "Unable to set inheritable capabilities: " + einval + "\n"},
        {.args = {"--inh=cap_kill," + lacked},
         .status = 1,
         .err = "Unable to set inheritable capabilities: " + einval + "\n"},
        {.args = {"--has-a=63"}, .status = 1, .err = "cap[63] not in ambient vector\n"},
        {.args = {"--has-a=" + lacked},
         .status = 1,
         .err = "cap[" + lacked + "] not in ambient vector\n"},
        {.args = {"--has-a=2147483647"},
         .status = 1,
         .err = "cap[2147483647] not in ambient vector\n"},
        {.args = {"--has-b=63"}, .status = 1, .err = "cap[63] not in bounding vector\n"},
        {.args = {"--has-b=" + lacked},
         .status = 1,
         .err = "cap[" + lacked + "] not in bounding vector\n"},
        {.args = {"--has-b=64"}, .status = 1, .err = "cap[64] not in bounding vector\n"},
    };
    for (const Case& c : refused) expect_case(c);
    // True of a capability the kernel lacks.
    expect_case({.args = {"--dropped=63", "--dropped=" + lacked}, .status = 0});
}

TEST(KernelLacks, EveryCapabilityTheKernelHasStillWorks) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    const int last = kernel_last_cap();
    const uint64_t bounding = own_mask("CapBnd");
    if ((bounding >> last & 1) == 0)
        KELRUN_SKIP("the test process's bounding vector lacks the last capability");
    const std::string top = std::to_string(last);
    // The all-capabilities forms, less what this machine's bounding vector
    // lacks: the kernel would refuse those for a reason of its own.
    std::string missing;
    for (int c = 0; c <= last; ++c) {
        if ((bounding >> c & 1) != 0) continue;
        if (!missing.empty()) missing += ",";
        missing += std::to_string(c);
    }
    const std::string except = missing.empty() ? "" : " " + missing;
    struct Shown {
        std::vector<std::string> args;
        uint64_t inh, prm, amb;
    };
    const Shown cases[] = {
        {{"--caps=all=ep" + (missing.empty() ? "" : except + "-ep")}, 0, bounding, 0},
        {{"--caps==eip" + (missing.empty() ? "" : except + "-eip")}, bounding, bounding, 0},
        {{"--caps=all="}, 0, 0, 0},
        {{"--caps=" + top + "+eip"}, bit(last), bit(last), 0},
        {{"--iab=^" + top}, bit(last), bounding, bit(last)},
        {{"--inh=" + top + ",cap_kill"}, bit(last) | bit(cap_kill), bounding, 0},
    };
    for (const Shown& c : cases)
        expect_kelrun_masks(c.args, {{"CapInh", c.inh}, {"CapPrm", c.prm}, {"CapAmb", c.amb}});
}

// The value of "--inh=" is a list of names or numbers: pasted into a text
// clause unchecked, anything more would change the other flags.
TEST(KernelLacks, InhTakesOnlyAListOfNames) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    const std::string refused = "Fatal error internalizing capabilities: " + einval + "\n";
    for (const std::string value :
         {"cap_net_raw+e", "cap_sys_admin-ep", "all=", "all", "cap_kill cap_chown", " cap_kill",
          "cap_kill ", "cap_kill+i", "cap_kill=eip", "=", "+i", "cap_kill,", ",cap_kill",
          "cap_kill,,cap_chown", "-1", "0x5", "cap_kill\tcap_chown", "cap_kill+i cap_chown+e"}) {
        SCOPED_TRACE(value);
        expect_case({.args = {"--caps=cap_net_raw,cap_sys_admin+p", "--inh=" + value},
                     .status = 1,
                     .err = refused});
    }

    // What is accepted changes the inheritable flag and nothing else.
    const uint64_t before = bit(cap_net_raw) | bit(cap_sys_admin);
    struct Accepted {
        std::string value;
        uint64_t inh;
    };
    const Accepted accepted[] = {
        {"", 0},
        {"none", 0},
        {"cap_kill", bit(cap_kill)},
        {"CAP_KILL,13", bit(cap_kill) | bit(cap_net_raw)},
        {"cap_chown,cap_kill,cap_net_raw", bit(cap_chown) | bit(cap_kill) | bit(cap_net_raw)},
    };
    for (const Accepted& a : accepted)
        expect_kelrun_masks(
            {"--caps=cap_net_raw,cap_sys_admin+p cap_net_raw+e cap_setpcap+p", "--inh=" + a.value},
            {{"CapInh", a.inh},
             {"CapPrm", before | bit(cap_setpcap)},
             {"CapEff", bit(cap_net_raw)}});
}

// The kernel's highest-capability file is whatever the process's root
// holds at that path: a count it names that the kernel does not confirm
// changes nothing, neither one too small (7) nor one too large (63).
TEST(KernelLacks, AForgedHighestCapabilityFileDoesNotSetTheCount) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    const int last = kernel_last_cap();
    ASSERT_GE(last, 8);
    if (last >= 63) KELRUN_SKIP("this kernel knows all 64 capabilities");
    const uint64_t bounding = own_mask("CapBnd");
    std::string except;
    for (int c = 0; c <= last; ++c)
        if ((bounding >> c & 1) == 0) except += (except.empty() ? " " : ",") + std::to_string(c);
    const std::string all_held = "--caps=all=ep" + (except.empty() ? "" : except + "-ep");
    const ScratchDir dir("forged-last-cap");
    for (const char* forged : {"7\n", "63\n"}) {
        SCOPED_TRACE(std::string("the file says ") + forged);
        const std::string file = dir.add_file("cap_last_cap", forged, 0644);
        RunOptions options;
        options.before_exec = [file] { bind_over(file.c_str(), cap_last_cap_file); };

        const RunResult nopriv =
            run_kelrun(concat({"--mode=NOPRIV", "--inmode=NOPRIV"}, then_show_status()), options);
        ASSERT_EQ(nopriv.status, 0) << nopriv.err;
        EXPECT_EQ(nopriv.err, "");
        EXPECT_EQ(status_mask(nopriv.out, "CapBnd"), 0u);

        const RunResult raised = run_kelrun(concat({all_held}, then_show_kelrun_status()), options);
        ASSERT_EQ(raised.status, 0) << raised.err;
        EXPECT_EQ(status_mask(raised.out, "CapEff"), bounding);
        EXPECT_EQ(status_mask(raised.out, "CapPrm"), bounding);

        // The whole bounding vector, the real name, the real text, and no
        // warning of capabilities the library cannot name.
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"--print"},
                                                   {"--explain=cap_sys_admin"},
                                                   {"--current"},
                                                   {"--quiet", "--current"}}) {
            SCOPED_TRACE(args[0]);
            const RunResult real = run_kelrun(args);
            ASSERT_EQ(real.status, 0) << real.err;
            const RunResult r = run_kelrun(args, options);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, real.out);
        }
    }
}

}  // namespace
