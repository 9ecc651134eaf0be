/*
 * Runs an action in a forked child and gives the parent the child's output, exit status and
 * process state from before and after the action. The child sends stdout and stderr down one pipe
 * and its state reports down another. The file-level variables carry the report descriptor and the
 * extra describer to the exit handler, which can take no arguments. The parent reads both pipes to
 * their end, then reaps the child.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <velquor.h>

#include "credentials_test.h"

// Present only in sanitizer builds.  Its leak check needs /proc, which an
// action that changes the root directory leaves behind, so it runs before.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

int report_fd = -1;
const std::function<std::string()>* report_extra = nullptr;

std::string describe_state() {
    std::string text = "caps=";
    if (cap_t caps = cap_get_proc()) {
        char* caps_text = cap_to_text(caps, nullptr);
        text += caps_text ? caps_text : "(no text)";
        cap_free(caps_text);
        cap_free(caps);
    }
    char cwd[4096];
    text += std::string("\ncwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "(unreachable)") + "\ngroups=";
    gid_t groups[256];
    const int count = getgroups(256, groups);
    for (int i = 0; i < count; ++i) text += std::to_string(groups[i]) + " ";
    text += "\n";
    if (report_extra && *report_extra) text += (*report_extra)();
    // The closing NUL marks where a report ends, so the parent can split two of them read from one
    // pipe.
    return text + '\0';
}

void write_report() {
    fflush(stdout);
    fflush(stderr);
    const std::string text = describe_state();
    if (write(report_fd, text.data(), text.size()) < 0) _exit(125);
}

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace

ChildRun in_child(const std::function<void()>& setup, const std::function<void()>& action,
                  const std::function<std::string()>& describe) {
    int output_pipe[2], report_pipe[2];
    if (pipe2(output_pipe, O_CLOEXEC) != 0 || pipe2(report_pipe, O_CLOEXEC) != 0) abort();
    // Unwritten stdio text would otherwise be copied into the child and printed twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        dup2(output_pipe[1], 1);
        dup2(output_pipe[1], 2);
        report_fd = report_pipe[1];
        report_extra = &describe;
        if (setup) setup();
        write_report();
        // Registered after the first report, so the second is written at exit, even if the action
        // calls exit itself; _exit or a fatal signal skips it.
        atexit(write_report);
        if (__lsan_do_leak_check) __lsan_do_leak_check();
        action();
        exit(0);
    }
    // While the parent holds a write end, read_all never sees end of file.
    close(output_pipe[1]);
    close(report_pipe[1]);
    ChildRun run;
    // Both texts are small: the pipes cannot fill while the other is read.
    run.output = read_all(output_pipe[0]);
    const std::string reports = read_all(report_pipe[0]);
    close(output_pipe[0]);
    close(report_pipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    const size_t split = reports.find('\0');
    run.before = reports.substr(0, split);
    if (split != std::string::npos) {
        const size_t end = reports.find('\0', split + 1);
        // For A NUL B NUL, split is 1 and end is 3, so the length is 1: just B.
        run.after = reports.substr(split + 1,
                                   end == std::string::npos ? std::string::npos : end - split - 1);
    }
    return run;
}
