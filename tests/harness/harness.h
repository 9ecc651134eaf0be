// Runs the built kelrun (or any program) as a user would and captures what
// it printed and how it ended.  The test process itself never changes its
// privileges: everything privileged happens in the started child.
#ifndef KELRUN_TESTS_HARNESS_H
#define KELRUN_TESTS_HARNESS_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <unistd.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness/emulation.h"
#include "harness/support.h"

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // terminating signal, 0 when it exited
    bool timed_out = false;
};

struct RunOptions {
    std::string binary;                           // default: kelrun_binary()
    std::string argv0;                            // default: the binary's path
    std::optional<std::vector<std::string>> env;  // replaces the environment when set
    std::function<void()> before_exec;            // runs in the child before execve
    std::string input;                            // written to standard input
    bool until_eof = false;  // keep reading until every writer (grandchildren too) has closed
    int timeout_seconds = 20;
};

// Options for a run that ends inside a bare root: a sanitizer build's leak
// check needs /proc, which is not in there.
RunOptions ending_inside_root();

// A child that does not get as far as its program (a failed before_exec
// step or execve) fails the test with the reason it reported.
RunResult run_kelrun(const std::vector<std::string>& args, const RunOptions& options = {});

// Seconds on the monotonic clock.
double now();

// The built kelrun, and any other program of the build tree a test starts,
// as a copy that every user can execute (the build tree itself may be out
// of reach of the user a test drops to); removed when the test ends.
const std::string& kelrun_binary();
std::string staged_program(const std::string& built);

// For before_exec: reports WHAT with the current error to the test, which
// fails with it, and ends the child with status 126.
[[noreturn]] void child_setup_failed(const char* what);

// For before_exec: become uid/gid 65534 with no groups and empty capability
// flags (the bounding vector stays as it was).  child_setup_failed if that fails.
void become_nobody();
// For before_exec: empty effective, permitted and inheritable, stay root.
void drop_all_caps();
// Options that start kelrun through become_nobody.
RunOptions as_nobody();

// For before_exec, as root: loads a seccomp filter or child_setup_failed.
// Filters fake a kernel that answers differently.  The filter first lets
// every call of another architecture through, then runs BODY with the system
// call number loaded; BODY ends in returns of its own.  seccomp_arch is this
// machine's audit architecture, 0 where the harness does not know it.
struct sock_filter;
extern const unsigned seccomp_arch;
void load_seccomp_filter(const sock_filter* body, unsigned short count);
// The offset in seccomp_data of the low 32 bits of system-call argument ARG
// (from 0), for a filter's BPF_LD | BPF_W | BPF_ABS.
unsigned seccomp_arg_low_word(unsigned arg);

// For before_exec: no-new-privs on (so that any caller may load a filter),
// then every call of system call NUMBER whose argument ARG (from 0) has
// VALUE in its low 32 bits fails with ERROR; other calls go through.
void fail_call_when(long number, unsigned arg, unsigned value, int error);
// The same for every call of system call NUMBER, whatever its arguments.
void fail_every_call(long number, int error);

// For before_exec: no-new-privs on, then every PR_CAPBSET_READ of a
// capability before the kernel's last fails with ERROR.  The two probes
// that confirm the capability count (the last one, the one past it) still
// answer; the reads of the vector itself do not.
void fail_bounding_reads_before_last(int error);

// For before_exec, as root: in a private mount namespace of the child,
// SOURCE is bind-mounted over the file TARGET (a /proc file the kernel
// answers through, say), or child_setup_failed.
void bind_over(const char* source, const char* target);

// For before_exec: unshare a user namespace whose maps (the texts of
// uid_map and gid_map, each written whole) a helper left outside writes, since only a process
// with privilege over the namespace may write more than one line or map
// ids other than its own; child_setup_failed if that fails.
void unshare_user_mapped_from_outside(const std::string& uid_map, const std::string& gid_map);

// The kernel's highest-capability file, which bind_over can fake or hide.
inline constexpr const char* cap_last_cap_file = "/proc/sys/kernel/cap_last_cap";

// Every test that fakes the kernel with a filter starts with this.
#define KELRUN_REQUIRE_SECCOMP()                                                                 \
    do {                                                                                         \
        KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_loads_no_seccomp);                        \
        if (seccomp_arch == 0) KELRUN_SKIP("no seccomp architecture constant for this machine"); \
    } while (0)

// The highest capability number the running kernel knows, read apart from
// the library under test.
int kernel_last_cap();

// Whether the running kernel knows the exec securebits (bits 8 to 11, from
// Linux 6.14 on): a child sets exec-restrict-file, which needs no
// capability where the kernel has it.
bool kernel_has_exec_securebits();

#define KELRUN_REQUIRE_EXEC_SECUREBITS()                                           \
    do {                                                                           \
        if (!kernel_has_exec_securebits())                                         \
            KELRUN_SKIP("the running kernel has no exec securebits (Linux 6.14)"); \
    } while (0)

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);

// What perror prints for WHAT after ERROR.
std::string perror_text(const std::string& what, int error);

// The system's name of a user or group, "???" where it has none.
std::string user_name(uid_t uid);
std::string group_name(gid_t gid);

// The arguments of a, then those of b.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b);

// ARGS with every "CMD" replaced by COMMAND.
std::vector<std::string> with_command(std::vector<std::string> args, const std::string& command);

// Arguments that hand off to a program printing its own /proc/self/status.
std::vector<std::string> then_show_status();

// Appended to runs that must stop at a failing command: if the run went on,
// this would print.
extern const std::vector<std::string> then_echo;

// A refusal ends its standard error with one reason line, "kelrun:
// [COMMAND] refused..." after the fixed message: err without that last line
// (err as it is when it has none).
std::string without_reason_line(const std::string& err);
// That last line, "" when there is none.
std::string reason_line_of(const std::string& err);

// One run of kelrun and what it is expected to end with, for tables written
// with designated initializers: a field left out expects nothing (status 0,
// empty output, no input).
struct Case {
    std::vector<std::string> args = {};
    int status = 0;
    std::string err = "";
    std::string out = "";
    std::string input = "";  // written to standard input
};

// Runs the case's arguments and expects exactly its standard error (after
// a refusal's reason line is taken off: the reason tables check those),
// standard output and exit status; a run that ends with status 0 has no
// reason line.
void expect_case(const Case& c, const RunOptions& options = {});

// Each case's arguments, followed by then_echo, must stop the run with exit
// status 1 and exactly the case's standard error (its reason line taken
// off) and standard output (the case's own status is not read).
void expect_refusals(const std::vector<Case>& cases, const RunOptions& options);

#endif
