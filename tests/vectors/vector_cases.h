// What the capability-vector tests share: expected masks from the test
// process's own state, the ways to start kelrun with less privilege, and
// the hand-off that shows kelrun's own sets.
#ifndef KELRUN_TESTS_VECTORS_VECTOR_CASES_H
#define KELRUN_TESTS_VECTORS_VECTOR_CASES_H

#include <stdint.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "harness/harness.h"

// Linux's numbers for the capabilities these tests name.
inline constexpr int cap_chown = 0, cap_kill = 5, cap_setpcap = 8, cap_net_raw = 13,
                     cap_sys_admin = 21;

inline uint64_t own_mask(const char* field) { return status_mask(self_status(), field); }

// A root exec recomputes the sets from the bounding vector, so a program
// that kelrun hands off to shows only the vectors; kelrun's own sets are
// read here by a child it launches and waits for.
inline std::vector<std::string> then_show_kelrun_status() {
    return {"--shell=/bin/sh", "-+", "-c", "exec cat /proc/$PPID/status"};
}

// Runs kelrun with ARGS, then shows its own status as above; the run must
// succeed and each named status field hold its mask.
inline void expect_kelrun_masks(const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, uint64_t>>& want) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult r = run_kelrun(concat(args, then_show_kelrun_status()));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [field, mask] : want) EXPECT_EQ(status_mask(r.out, field), mask) << field;
}

// For before_exec: real uid 0 with effective uid 65534, so that the kernel
// starts kelrun with every bounding capability permitted and none
// effective (CAP_SETPCAP among them).
inline void become_permitted_only() {
    if (setresuid(0, 65534, 0) != 0) _exit(126);
}

// The cases below name these capabilities and expect the test process's
// bounding vector to hold them.
#define KELRUN_REQUIRE_BOUNDING(mask)                                                        \
    do {                                                                                     \
        KELRUN_REQUIRE_ROOT();                                                               \
        if ((own_mask("CapBnd") & (mask)) != (mask))                                         \
            KELRUN_SKIP("the test process's bounding vector lacks a capability named here"); \
    } while (0)

// Arguments, and the bounding and ambient vectors the program kelrun then
// starts must show.
struct VectorsCase {
    std::vector<std::string> args;
    uint64_t bnd, amb;
};

inline void expect_vectors(const std::vector<VectorsCase>& cases, const RunOptions& options = {}) {
    for (const VectorsCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunResult r = run_kelrun(concat(c.args, then_show_status()), options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(status_mask(r.out, "CapBnd"), c.bnd);
        EXPECT_EQ(status_mask(r.out, "CapAmb"), c.amb);
    }
}

inline constexpr uint64_t named_caps_mask =
    (uint64_t{1} << cap_chown) | (uint64_t{1} << cap_kill) | (uint64_t{1} << cap_setpcap) |
    (uint64_t{1} << cap_net_raw) | (uint64_t{1} << cap_sys_admin);

#endif
