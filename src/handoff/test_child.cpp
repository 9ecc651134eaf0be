// "--forkfor=" and "--killit=": a sleeping child whose ids and capabilities
// are fixed at fork time, for checking who may still signal it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base.h"
#include "handoff.h"

namespace {

// The child exists to be signalled, so it takes nothing of what the caller
// handed this process: every signal back to its default action and none
// blocked, and no descriptor of the caller, since a pipe it kept open would
// hold up whoever reads the other end until the sleep ends.  It starts with
// every signal blocked, so one sent before the defaults are back stays
// pending instead of meeting a disposition it inherited.  Only
// async-signal-safe calls: this runs between fork and _exit.
void detach_test_child() {
    for (int signo = 1; signo < NSIG; ++signo) signal(signo, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) {
        // Without /dev/null (a new root may lack it) the stream is closed.
        if (null_fd < 0 || dup2(null_fd, fd) < 0) close(fd);
    }
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
    // A kernel without close_range: every descriptor the limit allows.
    rlimit files{};
    const rlim_t last = getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024;
    for (rlim_t fd = 3; fd < last && fd < 65536; ++fd) close(static_cast<int>(fd));
}

// Waits for the child to end.  A stop signal would leave it stopped and the
// wait for its end would never return, so a stopped child is killed and
// reaped: the status then names the signal that really ended it.
int reap_child(pid_t child) {
    int status = 0;
    pid_t result = waitpid(child, &status, WUNTRACED);
    if (result == child && WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        result = waitpid(child, &status, 0);
    }
    if (result != child)
        fail("waitpid didn't match child: %u != %u\n", static_cast<unsigned>(child),
             static_cast<unsigned>(result));
    return status;
}

}  // namespace

void cmd_forkfor(RunState& state, const Arg& arg) {
    // No system call refused a second child.
    errno = 0;
    if (state.child != 0) return refuse(state, "already forked\n");
    unsigned seconds = 0;
    if (!read_number(state, arg.value, "invalid --forkfor value", &seconds)) return;
    if (seconds == 0) {
        fputs("require non-zero --forkfor value\n", stderr);
        state.usage_due = true;
        return;
    }
    // An ignored SIGCHLD, inherited from the caller, would make the kernel
    // reap the child at once: the wait of "--killit=" would fail, and the
    // pid could meanwhile belong to another process when the signal is sent.
    signal(SIGCHLD, SIG_DFL);
    sigset_t all, caller_mask;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &caller_mask);
    const pid_t pid = fork();
    if (pid != 0) sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
    if (pid < 0) {
        warn_perror("unable to fork()");
        return;
    }
    if (pid == 0) {
        detach_test_child();
        sleep(seconds);
        // Not exit(): the parent's exit handlers and stdio are not ours.
        _exit(0);
    }
    state.child = pid;
}

void cmd_killit(RunState& state, const Arg& arg) {
    unsigned number = 0;
    if (!read_number(state, arg.value, "invalid --killit signo value", &number)) return;
    const int signo = static_cast<int>(number);
    errno = 0;
    if (state.child == 0) return refuse(state, "no forked process to kill\n");
    if (kill(state.child, signo) != 0) return refuse_perror(state, "Unable to kill child process");
    // The core-dump flag above the signal number is not compared.
    const int ended_by = reap_child(state.child) & 0x7f;
    if (ended_by != signo) fail("child terminated with odd signal (%d != %d)\n", signo, ended_by);
    state.child = 0;
}
