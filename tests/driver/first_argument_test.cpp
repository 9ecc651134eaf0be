// The first-argument check: a kernel that knows more capabilities than the
// library can name is reported once, on standard output, and the run goes
// on.  Such a kernel is faked by a highest-capability file that says 49 and
// a seccomp filter that answers the bounding-vector probe up to 49 as if
// those capabilities existed.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "harness/emulation.h"
#include "harness/harness.h"
#include "harness/scratch_dir.h"

namespace {

constexpr unsigned faked_count = 50;

// For before_exec: the kernel's highest-capability file says 49, and
// PR_CAPBSET_READ answers 0 ("not in the vector") from the first capability
// the library does not name to 49 and EINVAL ("no such capability") from 50
// on.
void fake_newer_kernel(const char* last_cap) {
    bind_over(last_cap, cap_last_cap_file);
    const unsigned unnamed = static_cast<unsigned>(first_unnamed_cap());
    const sock_filter code[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, seccomp_arg_low_word(0)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_CAPBSET_READ, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, seccomp_arg_low_word(1)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, faked_count, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, unnamed, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
    };
    load_seccomp_filter(code, sizeof code / sizeof code[0]);
}

const std::string warning = "WARNING: velquor needs an update (cap=49 should have a name).\n";
const std::string decoded = "0x0000000000000003=cap_chown,cap_dac_override\n";

TEST(FirstArgumentCheck, WarnsOnceWhenTheKernelKnowsMoreThanTheLibraryNames) {
    KELRUN_REQUIRE_ROOT();
    KELRUN_REQUIRE_SECCOMP();
    const ScratchDir dir("newer-kernel");
    // The kernel's file answers where the probe confirms it; where it
    // cannot be read (an empty file here, no /proc in an empty root) the
    // probe alone does.
    for (const std::string& last_cap :
         {dir.add_file("cap_last_cap", "49\n", 0644), std::string("/dev/null")}) {
        SCOPED_TRACE(last_cap);
        RunOptions newer;
        newer.before_exec = [&last_cap] { fake_newer_kernel(last_cap.c_str()); };
        const Case cases[] = {
            {.args = {"--decode=3", "--decode=3"}, .out = warning + decoded + decoded},
            // "--quiet" first skips the check; later it only sets the flag.
            {.args = {"--quiet", "--decode=3"}, .out = decoded},
            {.args = {"--decode=3", "--quiet"}, .out = warning + decoded},
            // "--version" is no exception: the check runs before it.
            {.args = {"--version"}, .out = warning + "kelrun " KELRUN_VERSION "\n"},
        };
        for (const auto& c : cases) {
            const RunResult r = run_kelrun(c.args, newer);
            EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
            EXPECT_EQ(r.out, c.out) << c.args[0];
        }
        // The warning comes before the usage text, which still exits 0.
        const RunResult help = run_kelrun({"--help"}, newer);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(warning + "usage: ", 0), 0u) << help.out.substr(0, 120);
    }
    // The same arguments on the real kernel: no warning.
    EXPECT_EQ(run_kelrun({"--decode=3"}).out, decoded);
}

}  // namespace
