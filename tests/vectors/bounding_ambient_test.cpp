// "--drop=", "--addamb=", "--delamb=" and "--noamb": what the kernel's
// vectors hold afterwards, and how refusals are reported.
#include <errno.h>
#include <velquor.h>

#include "vectors/vector_cases.h"

namespace {

TEST(BoundingAmbient, KernelVectorsAsRoot) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    const uint64_t own = own_mask("CapBnd");
    const uint64_t raw = bit(cap_net_raw), kill = bit(cap_kill);
    expect_vectors({
        {{"--drop=cap_sys_admin"}, own & ~bit(cap_sys_admin), 0},
        {{"--drop=,cap_kill,,cap_chown,"}, own & ~kill & ~bit(cap_chown), 0},
        {{"--drop=cap_kill", "--drop=cap_kill"}, own & ~kill, 0},
        {{"--drop=", "--drop=,,,"}, own, 0},
        // Lists of 255, 256 and 300 bytes: a short list is copied on the
        // stack, a longer one on the heap; no name is cut off at the seam.
        {{"--drop=" + std::string(246, ',') + "cap_chown"}, own & ~bit(cap_chown), 0},
        {{"--drop=" + std::string(247, ',') + "cap_chown"}, own & ~bit(cap_chown), 0},
        {{"--drop=" + std::string(292, ',') + "cap_kill"}, own & ~kill, 0},
        {{"--drop=all"}, 0, 0},
        {{"--drop=cap_sys_admin", "--drop=all", "--drop=all"}, 0, 0},
        {{"--inh=cap_net_raw", "--addamb=cap_net_raw", "--drop=cap_sys_admin"},
         own & ~bit(cap_sys_admin),
         raw},
        {{"--inh=cap_net_raw,cap_kill", "--addamb=cap_net_raw,,cap_kill,", "--delamb=cap_kill"},
         own,
         raw},
        {{"--inh=cap_kill", "--addamb=cap_kill", "--addamb=", "--addamb=,,",
          "--delamb=", "--delamb=,"},
         own,
         kill},
        {{"--inh=cap_net_raw,cap_kill", "--addamb=cap_net_raw,cap_kill", "--delamb=all"}, own, 0},
        {{"--inh=cap_net_raw,cap_kill", "--addamb=cap_net_raw,cap_kill", "--noamb"}, own, 0},
        {{"--inh=cap_net_raw", "--addamb=cap_net_raw", "--noambient"}, own, 0},
    });
}

// Every capability in the bounding vector, as a list of numbers.
std::string bound_numbers(uint64_t bound) {
    std::string list;
    for (int c = 0; c < 64; ++c) {
        if (!(bound & bit(c))) continue;
        if (!list.empty()) list += ',';
        list += std::to_string(c);
    }
    return list;
}

// "all" walks every number the kernel knows, so raising them all succeeds
// only when every one of them is permitted and inheritable; a root process
// has exactly its bounding vector permitted.
TEST(BoundingAmbient, AddAllWalksEveryKernelCapability) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    const uint64_t own = own_mask("CapBnd");
    const int last = kernel_last_cap();
    ASSERT_GE(last, cap_sys_admin);
    int first_missing = -1;
    for (int c = 0; c <= last && first_missing < 0; ++c)
        if (!(own & bit(c))) first_missing = c;

    const RunResult r =
        run_kelrun(concat({"--inh=" + bound_numbers(own), "--addamb=all"}, then_show_status()));
    if (first_missing < 0) {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(status_mask(r.out, "CapAmb"), own);
    } else {
        char* name = cap_to_name(first_missing);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(without_reason_line(r.err),
                  std::string("Unable to raise ambient capability [") + name + "]\n");
        EXPECT_EQ(r.status, 1);
        cap_free(name);
    }
}

TEST(BoundingAmbient, MessagesAsRoot) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    const std::vector<Case> cases = {
        {.args = {"--addamb=cap_net_raw"},
         .status = 1,
         .err = "failed to raise ambient [cap_net_raw=13]\n"},
        {.args = {"--inh=cap_kill", "--addamb=cap_kill,cap_net_raw"},
         .status = 1,
         .err = "failed to raise ambient [cap_net_raw=13]\n"},
        {.args = {"--addamb=nosuch"},
         .status = 1,
         .err = "capability [nosuch] is unknown to velquor\n"},
        {.args = {"--delamb=cap_kill,nosuch"},
         .status = 1,
         .err = "capability [nosuch] is unknown to velquor\n"},
        {.args = {"--delamb=63"}, .status = 1, .err = "failed to clear ambient [63=63]\n"},
        {.args = {"--addamb=ALL"}, .status = 1, .err = "capability [ALL] is unknown to velquor\n"},
        {.args = {"--drop=nosuch"},
         .status = 1,
         .err = "capability [nosuch] is unknown to velquor\n"},
        {.args = {"--drop=cap_kill,nosuch,cap_chown"},
         .status = 1,
         .err = "capability [nosuch] is unknown to velquor\n"},
        // Bytes below the comma are part of a name, never separators.
        {.args = {"--drop=cap_kill,+cap_chown"},
         .status = 1,
         .err = "capability [+cap_chown] is unknown to velquor\n"},
        {.args = {"--drop=cap_kill!,cap_chown"},
         .status = 1,
         .err = "capability [cap_kill!] is unknown to velquor\nkelrun: did you mean cap_kill?\n"},
        // A number the library accepts but the kernel refuses is no success.
        {.args = {"--drop=63"}, .status = 1, .err = "failed to drop [63=63]\n"},
        {.args = {"--strict", "--drop=63"}, .status = 1, .err = "failed to drop [63=63]\n"},
        {.args = {"--drop=cap_kill", "--noamb", "--delamb=all"}, .status = 0},
    };
    for (const Case& c : cases) expect_case(c);
}

// A list name that lacks only its "cap_" prefix is named after the refusal,
// as the library spells it; no other unknown name gets a guess.
TEST(BoundingAmbient, ABareOrMisspeltNameIsGuessed) {
    const auto refused = [](const std::string& name, const std::string& guess) {
        const std::string line = "capability [" + name + "] is unknown to velquor\n";
        return guess.empty() ? line : line + "kelrun: did you mean " + guess + "?\n";
    };
    const std::vector<Case> cases = {
        {.args = {"--drop=net_raw"}, .status = 1, .err = refused("net_raw", "cap_net_raw")},
        {.args = {"--addamb=NET_ADMIN,cap_kill"},
         .status = 1,
         .err = refused("NET_ADMIN", "cap_net_admin")},
        {.args = {"--delamb=kill"}, .status = 1, .err = refused("kill", "cap_kill")},
        {.args = {"--drop=cap_net_rwa"}, .status = 1, .err = refused("cap_net_rwa", "cap_net_raw")},
        {.args = {"--drop=cap_kil"}, .status = 1, .err = refused("cap_kil", "cap_kill")},
        {.args = {"--addamb=Net_Rwa"}, .status = 1, .err = refused("Net_Rwa", "cap_net_raw")},
        // Too far from every name, after the prefix: "all" is not "kill".
        {.args = {"--drop=Cap_Kill_x"}, .status = 1, .err = refused("Cap_Kill_x", "")},
        {.args = {"--drop=ALL"}, .status = 1, .err = refused("ALL", "")},
        {.args = {"--drop=cap_"}, .status = 1, .err = refused("cap_", "")},
        {.args = {"--drop=" + std::string(70, 'k')},
         .status = 1,
         .err = refused(std::string(70, 'k'), "")},
    };
    for (const Case& c : cases) expect_case(c);
}

TEST(BoundingAmbient, RefusalsAsUnprivilegedCaller) {
    KELRUN_REQUIRE_ROOT();
    const RunOptions nobody = as_nobody();
    const std::string raise_failed =
        perror_text("unable to raise CAP_SETPCAP for BSET changes", EPERM);
    const std::vector<Case> cases = {
        {.args = {"--drop=cap_sys_admin"}, .status = 1, .err = raise_failed},
        {.args = {"--drop=all"}, .status = 1, .err = raise_failed},
        {.args = {"--strict", "--strict", "--drop=cap_sys_admin"},
         .status = 1,
         .err = raise_failed},
        {.args = {"--strict", "--drop=cap_sys_admin"},
         .status = 1,
         .err = "failed to drop [cap_sys_admin=21]\n"},
        {.args = {"--strict", "--drop=all"},
         .status = 1,
         .err = "Unable to drop bounding capability [cap_chown]\n"},
        // Names are resolved before anything is applied for them.
        {.args = {"--drop=nosuch"},
         .status = 1,
         .err = "capability [nosuch] is unknown to velquor\n"},
        {.args = {"--drop=", "--drop=,,"}, .status = 0},
        {.args = {"--addamb=cap_net_raw"},
         .status = 1,
         .err = "failed to raise ambient [cap_net_raw=13]\n"},
        {.args = {"--addamb=all"},
         .status = 1,
         .err = "Unable to raise ambient capability [cap_chown]\n"},
        {.args = {"--delamb=all", "--delamb=cap_kill", "--noamb"}, .status = 0},
    };
    for (const Case& c : cases) expect_case(c, nobody);
}

// Ways to start "--drop=" with CAP_SETPCAP permitted but not effective.
struct PermittedOnly {
    const char* how;
    std::vector<std::string> prefix;
    RunOptions options;
};

std::vector<PermittedOnly> permitted_only_starts() {
    std::vector<PermittedOnly> starts;
    starts.push_back({"--caps= leaves the bounding vector permitted",
                      {"--caps=" + bound_numbers(own_mask("CapBnd")) + "+p"},
                      {}});
#ifndef __SANITIZE_ADDRESS__
    // A sanitizer runtime cannot work in a process whose effective uid
    // differs from its real one: such an exec leaves it non-dumpable.
    RunOptions options;
    options.before_exec = become_permitted_only;
    starts.push_back({"started with real uid 0, effective uid 65534", {}, options});
#endif
    return starts;
}

// The fixup raises CAP_SETPCAP around each bounding drop and lowers it
// again; "--strict" leaves it lowered, and the kernel then refuses the drop.
TEST(BoundingAmbient, FixupRaisesSetpcapOnlyForTheDrop) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    const uint64_t own = own_mask("CapBnd");
    for (const PermittedOnly& start : permitted_only_starts()) {
        SCOPED_TRACE(start.how);
        const RunResult before =
            run_kelrun(concat(start.prefix, then_show_kelrun_status()), start.options);
        ASSERT_EQ(before.status, 0) << before.err;
        ASSERT_TRUE(status_mask(before.out, "CapPrm") & bit(cap_setpcap)) << before.out;
        ASSERT_EQ(status_mask(before.out, "CapEff"), 0u) << before.out;

        for (const VectorsCase& c : std::vector<VectorsCase>{
                 {{"--drop=cap_sys_admin"}, own & ~bit(cap_sys_admin), 0},
                 {{"--drop=cap_kill,cap_chown"}, own & ~bit(cap_kill) & ~bit(cap_chown), 0},
                 {{"--drop=all"}, 0, 0}})
            expect_vectors({{concat(start.prefix, c.args), c.bnd, c.amb}}, start.options);

        const RunResult after =
            run_kelrun(concat(concat(start.prefix, {"--drop=cap_kill,cap_setpcap", "--drop=all"}),
                              then_show_kelrun_status()),
                       start.options);
        ASSERT_EQ(after.status, 0) << after.err;
        EXPECT_EQ(status_mask(after.out, "CapEff"), 0u);
        EXPECT_EQ(status_mask(after.out, "CapPrm"), status_mask(before.out, "CapPrm"));
        EXPECT_EQ(status_mask(after.out, "CapBnd"), 0u);

        const std::vector<Case> refused = {
            // The raise works, the kernel refuses the drop itself.
            {.args = concat(start.prefix, {"--drop=cap_kill,63"}),
             .status = 1,
             .err = "failed to drop [63=63]\n"},
            {.args = concat(start.prefix, {"--strict", "--drop=cap_sys_admin"}),
             .status = 1,
             .err = "failed to drop [cap_sys_admin=21]\n"},
            {.args = concat(start.prefix, {"--strict", "--drop=all"}),
             .status = 1,
             .err = "Unable to drop bounding capability [cap_chown]\n"},
        };
        for (const Case& c : refused) expect_case(c, start.options);
    }
}

}  // namespace
