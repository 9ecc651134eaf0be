// Vector reads that a caller's seccomp filter refuses, as container
// runtimes and sandboxes do: only EINVAL past the last capability ends a
// walk; any other refusal fails the command with the system's error, and
// no assertion or report passes on what it could not read.  The kernel's
// highest-capability file is only a hint that the bounding probe confirms:
// a refused probe fails the count whether or not the file can be read.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <functional>

#include "vectors/vector_cases.h"

namespace {

// For before_exec: from here on every prctl fails with ERROR.
void fail_every_prctl(int error) {
    // Jump offsets count from the next instruction: a match (0) falls through to the ERRNO return,
    // anything else (1) skips it and reaches ALLOW. The error number rides in the low 16 bits of
    // the ERRNO value, so EPERM adds 1.
    const sock_filter code[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The length handed over counts instructions, 3 here, not bytes.
    load_seccomp_filter(code, sizeof code / sizeof code[0]);
}

// One way to refuse calls. The text labels failures, the number lets tests build the expected
// message, and the hook installs the filter in the run under test.
struct Refusal {
    std::string what;
    int error;
    // May be empty, meaning that no filter is loaded; under() checks for that before calling it.
    std::function<void()> load;
};

// The lambda takes the number by value because it runs long after this function has returned.
Refusal every_prctl(int error) {
    return {std::string("every prctl, ") + strerror(error), error,
            [error] { fail_every_prctl(error); }};
}

// Refuses a single prctl option and leaves the others working, which lets a test show that
// commands not needing that option still succeed.
Refusal one_option(const char* name, unsigned option, int error) {
    return {std::string(name) + ", " + strerror(error), error,
            [option, error] { fail_call_when(SYS_prctl, 0, option, error); }};
}

// Narrower than refusing PR_CAPBSET_READ outright: the capability count still succeeds and the
// failure comes in the walk, so "--current" prints its first line before it fails. With the whole
// option refused it cannot even produce that text.
Refusal bounding_reads_before_last(int error) {
    return {std::string("PR_CAPBSET_READ before the last capability, ") + strerror(error), error,
            [error] { fail_bounding_reads_before_last(error); }};
}

// Turns a refusal into run options. The hook keeps its own copy of the refusal, so a temporary may
// be passed in.
RunOptions under(const Refusal& r, bool hide_last_cap = false) {
    RunOptions options;
    options.before_exec = [r, hide_last_cap] {
        // Reading /dev/null gives end of file at once, so the path still opens but yields no
        // number. This is done first, before any filter is in force.
        if (hide_last_cap) bind_over("/dev/null", cap_last_cap_file);
        // Calling an empty std::function would throw, and the "nothing refused" case has one.
        if (r.load) r.load();
    };
    return options;
}

// Returns a std::string so that callers can join it to literals with +, which two char pointers do
// not allow.
std::string error_text(int error) { return strerror(error); }

// The first N lines of an unfiltered run's output: what a refused read
// further on must not hold back.
std::string first_lines(const std::vector<std::string>& args, size_t n) {
    const RunResult r = run_kelrun(args);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns a string.
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text;
    const std::vector<std::string> lines = lines_of(r.out);
    // Stops early if the output has fewer than N lines. Each line gets its newline back, so the
    // result can be compared with raw output.
    for (size_t i = 0; i < n && i < lines.size(); ++i) text += lines[i] + "\n";
    return text;
}

// Checks both sides of one refusal: the first list must fail with the given texts, the second must
// succeed and leave the given bounding and ambient vectors. Either list may be empty.
void expect_under(const Refusal& r, const std::vector<Case>& refused,
                  const std::vector<VectorsCase>& allowed = {}, bool hide_last_cap = false) {
    SCOPED_TRACE(r.what + (hide_last_cap ? ", highest-capability file hidden" : ""));
    const RunOptions options = under(r, hide_last_cap);
    expect_refusals(refused, options);
    expect_vectors(allowed, options);
}

TEST(RefusedProbe, RefusedBoundingReadFailsEveryCommandThatWalksOrAssertsIt) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    KELRUN_REQUIRE_SECCOMP();
    // Taken without a filter. "--print" and "--current" write this line before they read the
    // bounding vector, so it is expected on stdout beside the error.
    const std::string current = first_lines({"--current"}, 1);
    // Neither error is EINVAL, the one that ends a walk, so a walk that took any failure for its
    // end would wrongly succeed here.
    for (const Refusal& r :
         {bounding_reads_before_last(EPERM), bounding_reads_before_last(ENOSYS)}) {
        const std::string unread = perror_text("failed to read bounding vector", r.error);
        // The ambient "all" forms are listed too, and fail with the bounding message, because they
        // find their range through bounding reads. "--mode" reports its failure on stdout, hence
        // .out instead of .err.
        expect_under(r, {
                            {.args = {"--drop=all"}, .err = unread},
                            {.args = {"--addamb=all"}, .err = unread},
                            {.args = {"--delamb=all"}, .err = unread},
                            {.args = {"--dropped=cap_sys_admin"}, .err = unread},
                            {.args = {"--has-b=cap_kill"}, .err = unread},
                            {.args = {"--supports=cap_kill"}, .err = unread},
                            {.args = {"--print"}, .err = unread, .out = current},
                            {.args = {"--current"},
                             .err = perror_text("failed to get IAB for process", r.error),
                             .out = current},
                            {.args = {"--iab=!cap_kill"},
                             .err = perror_text("unable to set IAB tuple", r.error)},
                            {.args = {"--mode=NOPRIV"},
                             .out = "failed to set mode [NOPRIV]: " + error_text(r.error) + "\n"},
                        });
    }
}

TEST(RefusedProbe, RefusedAmbientReadFailsEveryCommandThatNeedsIt) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    KELRUN_REQUIRE_SECCOMP();
    const std::string current = first_lines({"--current"}, 1);
    for (const int error : {EPERM, ENOSYS}) {
        const Refusal r = one_option("PR_CAP_AMBIENT", PR_CAP_AMBIENT, error);
        // Here the bounding reads work, so the ambient "all" forms get as far as their first
        // capability, cap_chown, which is number 0, and name it in the error. Reports still show
        // the current line first.
        expect_under(
            r,
            {
                {.args = {"--has-a=cap_kill"},
                 .err = perror_text("failed to read ambient vector", error)},
                {.args = {"--addamb=all"},
                 .err = "Unable to raise ambient capability [cap_chown]\n"},
                {.args = {"--delamb=all"},
                 .err = "Unable to clear ambient capability [cap_chown]\n"},
                {.args = {"--print"},
                 .err = perror_text("failed to read ambient vector", error),
                 .out = current},
                {.args = {"--current"},
                 .err = perror_text("failed to get IAB for process", error),
                 .out = current},
                {.args = {"--has-ambient"}, .err = perror_text("ambient set not supported", error)},
                {.args = {"--noamb"}, .err = perror_text("failed to reset ambient set", error)},
                {.args = {"--mode=PURE"},
                 .out = "failed to set mode [PURE]: " + error_text(error) + "\n"},
            },
            // The bounding walk does not need the ambient vector.
            {{{"--drop=all"}, 0, 0},
             {{"--drop=cap_kill", "--dropped=cap_kill"}, own_mask("CapBnd") & ~bit(cap_kill), 0}});
    }
}

TEST(RefusedProbe, RefusedDropAndSecurebitsReadFailOnlyWhatNeedsThem) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    KELRUN_REQUIRE_SECCOMP();
    const uint64_t own = own_mask("CapBnd");
    // Current, Bounding, Ambient and IAB come before the securebits.
    const std::string vectors = first_lines({"--print"}, 4);
    for (const int error : {EPERM, ENOSYS}) {
        // Only the drop itself is refused, so raising and clearing ambient capabilities must still
        // work. "--inh=" comes before "--addamb=" because the kernel raises an ambient capability
        // only if it is already inheritable.
        expect_under(
            one_option("PR_CAPBSET_DROP", PR_CAPBSET_DROP, error),
            {
                {.args = {"--drop=all"}, .err = "Unable to drop bounding capability [cap_chown]\n"},
                {.args = {"--mode=NOPRIV"},
                 .out = "failed to set mode [NOPRIV]: " + error_text(error) + "\n"},
            },
            {{{"--inh=cap_kill", "--addamb=cap_kill", "--delamb=all"}, own, 0},
             {{"--inh=cap_kill", "--addamb=cap_kill", "--has-a=cap_kill"}, own, bit(cap_kill)}});
        // "--print" must keep the four lines written before the securebits read. "--inmode" does
        // not report the system's error: the guess becomes MIXED, which then fails to match
        // LEGACY.
        expect_under(
            one_option("PR_GET_SECUREBITS", PR_GET_SECUREBITS, error),
            {
                {.args = {"--print"},
                 .err = perror_text("failed to read securebits", error),
                 .out = vectors},
                {.args = {"--mode=PURE"},
                 .out = "failed to set mode [PURE]: " + error_text(error) + "\n"},
                {.args = {"--inmode=LEGACY"}, .out = "mismatched mode got=MIXED want=LEGACY\n"},
            },
            {{{"--drop=all"}, 0, 0}});
    }
}

// Without the highest-capability file the bounding probe answers, alike.
TEST(RefusedProbe, WithoutTheKernelsFileTheProbeAnswers) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    KELRUN_REQUIRE_SECCOMP();
    const RunResult plain = run_kelrun({"--print"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Error 0 and an empty hook: only the hidden file sets these runs apart from the plain one.
    const Refusal none = {"nothing refused", 0, nullptr};
    const RunResult hidden = run_kelrun({"--print"}, under(none, true));
    EXPECT_EQ(hidden.status, 0) << hidden.err;
    // Comparing whole outputs shows that the count found by probing equals the one found with the
    // file present.
    EXPECT_EQ(hidden.out, plain.out);
    // No refusals are expected, so only the second list runs: both "all" walks must still reach
    // the last capability.
    expect_under(none, {},
                 {{{"--drop=all"}, 0, 0},
                  {{"--inh=cap_kill", "--addamb=cap_kill", "--delamb=all"}, own_mask("CapBnd"), 0}},
                 true);
}

// The probe is refused: nothing that needs the count passes, and the mode
// guess says it cannot tell.  The kernel's file, readable or not, cannot
// stand in: only the probe confirms what it says.
TEST(RefusedProbe, WithTheProbeRefusedTheCountIsAFailure) {
    KELRUN_REQUIRE_BOUNDING(named_caps_mask);
    KELRUN_REQUIRE_SECCOMP();
    for (const int error : {EPERM, ENOSYS}) {
        // The error of commands that need only the count; the others below wrap the same system
        // error in a message of their own.
        const std::string uncounted =
            perror_text("unable to count the kernel's capabilities", error);
        const std::vector<Case> refused = {
            {.args = {"--decode=3"}, .err = uncounted},
            {.args = {"--quiet", "--explain=40"}, .err = uncounted},
            {.args = {"--quiet", "--caps=all=ep"},
             .err = "unable to interpret [--caps=all=ep]: " + error_text(error) + "\n"},
            {.args = {"--quiet", "--current"},
             .err = perror_text("failed to obtain text for capabilities", error)},
            {.args = {"--quiet", "--iab=!cap_kill"},
             .err = perror_text("unable to set IAB tuple", error)},
            {.args = {"--quiet", "--drop=all"},
             .err = perror_text("failed to read bounding vector", error)},
            {.args = {"--quiet", "--mode=NOPRIV"},
             .out = "failed to set mode [NOPRIV]: " + error_text(error) + "\n"},
        };
        const Refusal probe = one_option("PR_CAPBSET_READ", PR_CAPBSET_READ, error);
        // The expected texts are the same with the file hidden or readable, so a readable file
        // cannot rescue a refused probe.
        for (const bool hide_last_cap : {true, false}) {
            expect_under(probe, refused, {}, hide_last_cap);
            // A wider refusal must give the same messages. The "--mode" check below uses only the
            // narrower filter, because it needs the securebits, which are read through prctl as
            // well.
            expect_under(every_prctl(error), refused, {}, hide_last_cap);
            // The securebits alone show the kernel's default model.
            expect_case({.args = {"--quiet", "--mode"}, .out = "Mode: LEGACY\n"},
                        under(probe, hide_last_cap));
        }
    }
}

}  // namespace
