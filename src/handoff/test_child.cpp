// "--forkfor=" and "--killit=": a sleeping child whose ids and capabilities
// are fixed at fork time, for checking who may still signal it.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base.h"
#include "handoff.h"

namespace {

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
    if (state.child != 0) fail("already forked\n");
    const unsigned seconds = parse_nonneg(arg.value, "invalid --forkfor value");
    if (seconds == 0) {
        fputs("require non-zero --forkfor value\n", stderr);
        print_usage(arg);
    }
    // The child must not write out a copy of the parent's buffered output.
    flush_output();
    const pid_t pid = fork();
    if (pid < 0) {
        warn_perror("unable to fork()");
        return;
    }
    if (pid == 0) {
        sleep(seconds);
        // Not exit(): the parent's exit handlers and stdio are not ours.
        _exit(0);
    }
    state.child = pid;
}

void cmd_killit(RunState& state, const Arg& arg) {
    const int signo = static_cast<int>(parse_nonneg(arg.value, "invalid --killit signo value"));
    if (state.child == 0) fail("no forked process to kill\n");
    if (kill(state.child, signo) != 0) fail_perror("Unable to kill child process");
    // The core-dump flag above the signal number is not compared.
    const int ended_by = reap_child(state.child) & 0x7f;
    if (ended_by != signo) fail("child terminated with odd signal (%d != %d)\n", signo, ended_by);
    state.child = 0;
}
