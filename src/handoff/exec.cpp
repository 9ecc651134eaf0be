// "--", "-+", "==" and "=+": hand the prepared process to the shell or to a
// fresh copy of this program, by replacing this process or by starting a
// child and waiting for it.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base.h"
#include "caplib.h"
#include "exec_rules.h"
#include "handoff.h"
#include "shell_script.h"

extern char** environ;

namespace {

char quiet_argument[] = "--quiet";
char trace_argument[] = "--trace";

char* alloc_path(size_t size) {
    char* path = static_cast<char*>(malloc(size));
    if (path == nullptr) fail("insufficient memory for path building\n");
    return path;
}

char* copy_path(const char* text) {
    const size_t size = strlen(text) + 1;
    return static_cast<char*>(memcpy(alloc_path(size), text, size));
}

// Returns only when the child could not be started, refused.
void launch_and_wait(RunState& state, char* path, char** new_argv) {
    // With SIGCHLD ignored (a caller may hand that on) the kernel reaps the
    // child itself and its status is lost to the wait below.
    signal(SIGCHLD, SIG_DFL);
    cap_launch_t launcher = cap_new_launcher(path, new_argv, environ);
    if (launcher == nullptr) fail_perror("failed to create launcher");
    // A terminal's interrupt reaches the whole process group; the program
    // decides what it means, and its status must not be lost to it.  As
    // with system(3), the program starts with the caller's dispositions:
    // the launcher took them above.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    const pid_t pid = cap_launch(launcher, nullptr);
    if (pid <= 0) return refuse_perror(state, "child failed to start");
    cap_free(launcher);
    free(path);

    // A failed wait leaves the status word untouched, so it shows 0.
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        const int error = errno;
        fail("failed to wait for PID=%d, result=%x: %s\n", pid, status, strerror(error));
    }
    if (WIFEXITED(status)) exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) fail("child PID=%d terminated by signo=%d\n", pid, WTERMSIG(status));
    fail("child PID=%d generated result=%0x\n", pid, status);
}

}  // namespace

char* find_self_path(RunState& state, const char* self_name) {
    SearchFailure failure;
    char* path = find_program_on_path(self_name, failure);
    switch (failure) {
        case SearchFailure::none:
            return path;
        case SearchFailure::no_path_variable:
            fail("no PATH environment variable found for re-execing\n");
        case SearchFailure::no_memory_for_parts:
            fail("insufficient memory for parts of path\n");
        case SearchFailure::no_memory_for_path:
            fail("insufficient memory for path building\n");
        case SearchFailure::not_found:
            break;
    }
    // What execve would have said of a program that is not there.
    errno = ENOENT;
    state.read.unknown = self_name;
    refuse(state, "unable to find executable '%s' in PATH\n", self_name);
    return nullptr;
}

// Only prepared here: the driver has the trace write the hand-off's line
// with the program found, then carries it out.
void cmd_handoff(RunState& state, const Arg& arg) {
    const bool self = arg.text[0] == '=';
    const bool launch = arg.text[1] == '+';
    int start = arg.index;
    char* path;
    if (self) {
        // The copy must skip its own first-argument check too, and goes on
        // with the trace that a "--trace" of this run turned on.  Each of
        // those took an argument before this one, whose slot now serves.
        path = find_self_path(state, arg.argv[0]);
        if (!path) return;
        const bool trace = state.trace && !state.trace_inherited;
        if (trace) arg.argv[start--] = trace_argument;
        if (state.quiet) arg.argv[start--] = quiet_argument;
    } else {
        note_program_given_to_bash(state, arg);
        path = copy_path(state.shell);
    }
    state.read.file = path;
    arg.argv[start] = path;
    arg.argv[arg.argc] = nullptr;
    state.hand_off = {path, arg.argv + start, launch};
}

void carry_out_hand_off(RunState& state) {
    const HandOff next = state.hand_off;
    // Reports still buffered would be lost by execve, or would follow the
    // child's output after a launch.
    flush_output();
    if (next.launch) return launch_and_wait(state, next.path, next.argv);
    // environ, not the vector main() received: setenv may have moved it.
    execve(next.path, next.argv, environ);
    refuse(state, "execve '%s' failed!\n", next.path);
}
