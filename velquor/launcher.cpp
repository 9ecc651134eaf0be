// Starting a program in a child process.  An execve failure comes back to
// the parent through a close-on-exec pipe, so the caller sees the real
// error instead of a child that exits 127.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "velquor_internal.h"

extern char** environ;

namespace {

bool is_ignored(int signo) {
    struct sigaction action;
    return sigaction(signo, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// In the child, between fork and execve: sigaction is async-signal-safe.
void restore_default(int signo, bool was_ignored) {
    if (was_ignored) return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
}

}  // namespace

cap_launch_t cap_new_launcher(const char* path, const char* const* argv, const char* const* envp) {
    if (path == nullptr || argv == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    cap_launch_t launcher =
        static_cast<cap_launch_t>(vq_alloc(VQ_KIND_LAUNCH, sizeof(velquor_launch)));
    if (launcher == nullptr) return nullptr;
    launcher->path = path;
    launcher->argv = argv;
    launcher->envp = envp;
    launcher->interrupt_ignored = is_ignored(SIGINT);
    launcher->quit_ignored = is_ignored(SIGQUIT);
    return launcher;
}

pid_t cap_launch(cap_launch_t launcher, void* data) {
    if (!vq_is(launcher, VQ_KIND_LAUNCH)) return -1;
    if (data != nullptr) {
        errno = EINVAL;
        return -1;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    // The kernel starts a fork again after every handler that interrupts
    // it, so a caller's fast periodic signal could keep it from ever
    // completing.  Every signal waits until the fork is done: the parent
    // takes the caller's mask back at once, the child just before execve,
    // once SIGINT and SIGQUIT have their dispositions back.  Delayed, never
    // lost.
    sigset_t all, caller_mask;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &caller_mask);
    const pid_t pid = fork();
    if (pid != 0) {
        const int saved_errno = errno;
        sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
        errno = saved_errno;
    }
    if (pid < 0) {
        const int saved_errno = errno;
        close(report[0]);
        close(report[1]);
        errno = saved_errno;
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and execve.
        close(report[0]);
        restore_default(SIGINT, launcher->interrupt_ignored);
        restore_default(SIGQUIT, launcher->quit_ignored);
        sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
        char* const* envp =
            launcher->envp != nullptr ? const_cast<char* const*>(launcher->envp) : environ;
        execve(launcher->path, const_cast<char* const*>(launcher->argv), envp);
        const int err = errno;
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int err = 0;
    ssize_t got;
    do {
        got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        errno = err;
        return -1;
    }
    return pid;
}
