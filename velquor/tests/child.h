// Kernel-facing library calls change the calling process, so each such test
// runs its body in a forked child, which reports by its exit status and
// explains a failure on standard error.  The test process itself never
// changes its privileges.  The status readers and the rule for a test
// that cannot run here come from the shared test support.
#ifndef VELQUOR_TESTS_CHILD_H
#define VELQUOR_TESTS_CHILD_H

#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "harness/support.h"

// 0 when body returned 0 in a child; otherwise its exit status, or 128 plus
// the signal that ended it.
inline int run_in_child(const std::function<int()>& body) {
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(body() == 0 ? 0 : 1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs body in a child and records a failure at the caller's line when the
// child does not succeed; the child's own message explains why.
inline void expect_child_ok(const char* file, int line, const std::function<int()>& body) {
    const int status = run_in_child(body);
    if (status != 0) ADD_FAILURE_AT(file, line) << "child failed with status " << status;
}
#define EXPECT_CHILD(...) expect_child_ok(__FILE__, __LINE__, __VA_ARGS__)

#define CHILD_CHECK(cond)                                                                      \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            fprintf(stderr, "%s:%d: in child: %s failed (errno %d: %s)\n", __FILE__, __LINE__, \
                    #cond, errno, strerror(errno));                                            \
            return 1;                                                                          \
        }                                                                                      \
    } while (0)

inline std::string shown(const std::string& s) { return '"' + s + '"'; }

template <typename T>
std::string shown(T v) {
    char text[64];
    snprintf(text, sizeof text, "%lld (0x%llx)", static_cast<long long>(v),
             static_cast<unsigned long long>(v));
    return text;
}

#define CHILD_CHECK_EQ(a, b)                                                                    \
    do {                                                                                        \
        const auto child_a_ = (a);                                                              \
        const auto child_b_ = (b);                                                              \
        if (!(child_a_ == child_b_)) {                                                          \
            fprintf(stderr, "%s:%d: in child: %s == %s failed: %s vs %s\n", __FILE__, __LINE__, \
                    #a, #b, shown(child_a_).c_str(), shown(child_b_).c_str());                  \
            return 1;                                                                           \
        }                                                                                       \
    } while (0)

// A mask of the calling process's own /proc/self/status.
inline uint64_t self_mask(const char* field) { return status_mask(self_status(), field); }

// A test that cannot run here skips, except in CI, where every path must run.
#define VQ_REQUIRE(cond, reason)            \
    do {                                    \
        if (!(cond)) KELRUN_SKIP((reason)); \
    } while (0)

#endif
