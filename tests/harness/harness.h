// Runs the built kelrun (or any program) as a user would and captures what
// it printed and how it ended.  The test process itself never changes its
// privileges: everything privileged happens in the started child.
#ifndef KELRUN_TESTS_HARNESS_H
#define KELRUN_TESTS_HARNESS_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness/support.h"

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // terminating signal, 0 when it exited
    bool timed_out = false;
};

struct RunOptions {
    std::string binary;                           // default: the built kelrun
    std::string argv0;                            // default: the binary's path
    std::optional<std::vector<std::string>> env;  // replaces the environment when set
    std::function<void()> before_exec;            // runs in the child before execve
    std::string input;                            // written to standard input
    bool until_eof = false;  // keep reading until every writer (grandchildren too) has closed
    int timeout_seconds = 20;
};

RunResult run_kelrun(const std::vector<std::string>& args, const RunOptions& options = {});

// For before_exec: become uid/gid 65534 with no groups and empty capability
// flags (the bounding vector stays as it was).  Exits 126 if that fails.
void become_nobody();
// For before_exec: empty effective, permitted and inheritable, stay root.
void drop_all_caps();

// For before_exec, as root: loads a seccomp filter or exits 126.  Filters
// fake a kernel that answers differently; seccomp_arch is this machine's
// audit architecture, 0 where the harness does not know it.
struct sock_filter;
extern const unsigned seccomp_arch;
void load_seccomp_filter(const sock_filter* code, unsigned short count);

// The arguments of a, then those of b.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b);

// Arguments that hand off to a program printing its own /proc/self/status.
std::vector<std::string> then_show_status();

#endif
