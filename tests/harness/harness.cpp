#include "harness/harness.h"

#include "harness/emulation.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <velquor.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

std::vector<char*> to_argv(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Reads what is available; false once the pipe is closed.
bool drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;
    }
}

}  // namespace

RunResult run_kelrun(const std::vector<std::string>& args, const RunOptions& options) {
    const std::string binary = options.binary.empty() ? KELRUN_BINARY : options.binary;
    std::vector<std::string> argv_strings{options.argv0.empty() ? binary : options.argv0};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv = to_argv(argv_strings);
    // The emulator's "-0" passes argument 0 on as the program's own.
    std::vector<std::string> emulated_strings;
    if (target_emulator())
        emulated_strings = concat({target_emulator(), "-0", argv_strings[0], binary}, args);
    std::vector<char*> emulated_argv = to_argv(emulated_strings);
    std::vector<char*> envp;
    if (options.env) envp = to_argv(*options.env);

    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC)) abort();
    const pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (options.before_exec) options.before_exec();
        char** const env = options.env ? envp.data() : environ;
        if (needs_emulator(binary.c_str()))
            execve(emulated_argv[0], emulated_argv.data(), env);
        else
            execve(binary.c_str(), argv.data(), env);
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (!options.input.empty()) {
        const ssize_t written = write(in_pipe[1], options.input.data(), options.input.size());
        (void)written;
    }
    close(in_pipe[1]);
    fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);

    RunResult result;
    const double deadline = now() + options.timeout_seconds;
    bool out_open = true, err_open = true, exited = false;
    int wstatus = 0;
    while (out_open || err_open) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        poll(fds, 2, 20);
        if (out_open) out_open = drain(out_pipe[0], result.out);
        if (err_open) err_open = drain(err_pipe[0], result.err);
        if (!exited && waitpid(pid, &wstatus, WNOHANG) == pid) {
            exited = true;
            // What the process wrote before it ended is in the pipes now;
            // a grandchild that keeps them open is not waited for.
            if (!options.until_eof) {
                drain(out_pipe[0], result.out);
                drain(err_pipe[0], result.err);
                break;
            }
        }
        if (now() > deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
    }
    if (!exited) waitpid(pid, &wstatus, 0);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    return result;
}

void drop_all_caps() {
    cap_t none = cap_init();
    if (!none || cap_set_proc(none) != 0) _exit(126);
    cap_free(none);
}

void become_nobody() {
    // Groups first, then the group id, then the user id: each step needs
    // the privilege that the next one gives up.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
        _exit(126);
    drop_all_caps();
}

#if defined(__x86_64__)
const unsigned seccomp_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
const unsigned seccomp_arch = AUDIT_ARCH_AARCH64;
#else
const unsigned seccomp_arch = 0;
#endif

void load_seccomp_filter(const sock_filter* code, unsigned short count) {
    sock_fprog program = {count, const_cast<sock_filter*>(code)};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) _exit(126);
}

std::string self_status() {
    std::ifstream in("/proc/self/status");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string status_field(const std::string& status, const std::string& field) {
    const std::string key = field + ":";
    size_t at = 0;
    while ((at = status.find(key, at)) != std::string::npos) {
        if (at == 0 || status[at - 1] == '\n') {
            size_t begin = at + key.size();
            while (begin < status.size() && (status[begin] == '\t' || status[begin] == ' ')) ++begin;
            const size_t end = status.find('\n', begin);
            return status.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        }
        at += key.size();
    }
    return {};
}

uint64_t status_mask(const std::string& status, const std::string& field) {
    const std::string text = status_field(status, field);
    EXPECT_FALSE(text.empty()) << "no " << field << " line in:\n" << status;
    return std::strtoull(text.c_str(), nullptr, 16);
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> then_show_status() { return {"--shell=/bin/cat", "--", "/proc/self/status"}; }

bool in_ci() {
    const char* ci = getenv("CI");
    return ci && strcmp(ci, "true") == 0;
}
