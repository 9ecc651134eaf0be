// The securebits as the tool names them, and which of them the running
// kernel knows.
#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "caplib.h"

const char* securebit_name(int bit) {
    return bit >= 0 && bit < VQ_SECBITS_NAMED ? vq_securebit_names[bit] : nullptr;
}

bool kernel_knows_exec_securebits(int bits) {
    if (bits < 0) return false;
    if (bits & VQ_SECBITS_EXEC) return true;
    // A kernel that knows the exec flags lets any process set one, and none
    // of their locks is set here, so only a kernel without them refuses.
    // The child tries it so that this process stays as it is; the kernel's
    // answer holds for the whole run, so it is asked once.
    static int known = -1;
    if (known >= 0) return known == 1;
    const int error = errno;
    sigset_t all, caller;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &caller);
    const pid_t child = fork();
    if (child == 0)
        _exit(prctl(PR_SET_SECUREBITS, static_cast<unsigned long>(bits) | SECBIT_EXEC_RESTRICT_FILE,
                    0, 0, 0) == 0
                  ? 0
                  : 1);
    sigprocmask(SIG_SETMASK, &caller, nullptr);
    int status = 0;
    bool knows = false;
    if (child > 0) {
        pid_t waited;
        while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {}
        knows = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (waited == child) known = knows ? 1 : 0;
    }
    errno = error;
    return knows;
}
