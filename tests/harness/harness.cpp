#include "harness/harness.h"

#include "harness/emulation.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <velquor.h>

#include "kernel_names.h"

#include <sys/stat.h>
#include <cstddef>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

std::vector<char*> to_argv(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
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

// Where the started child reports why it could not become the program it
// was to run; closed by a successful execve.
int child_report_fd = -1;

// A program a test starts may run as another user than the test (the test
// drops to uid 65534, or kelrun changes its user and starts itself again),
// and the build tree may lie under a directory only its owner can enter: a
// clone under /root or inside a "mktemp -d" directory.  So every program
// the tests start from the build tree is run from a copy in a directory of
// this test process's own under /tmp.  mkdtemp makes it fresh (no one else
// can have made it, placed a link there or replaced it: /tmp is sticky);
// it is ours, mode 0755, writable by no one else, and the files are
// created in it with O_EXCL | O_NOFOLLOW.  It is removed when the process
// that made it exits.
class ProgramDir {
  public:
    ProgramDir() : maker_(getpid()) {
        char pattern[] = "/tmp/kelrun-programs-XXXXXX";
        if (mkdtemp(pattern) == nullptr) fail_to_stage("creating a directory under /tmp");
        path_ = pattern;
        fd_ = open(pattern, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0 || fchmod(fd_, 0755) != 0) fail_to_stage("opening " + path_);
    }
    ~ProgramDir() {
        // A forked child that leaves through exit() must not take the
        // programs away from the test still using them.
        if (getpid() != maker_) return;
        // Everything in it, also what a forked child may have added: the
        // directory is ours and no one else can write there.
        close(fd_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ProgramDir(const ProgramDir&) = delete;
    ProgramDir& operator=(const ProgramDir&) = delete;

    // The path of the copy of source, made on first use; it keeps the
    // source's file name, which the program may print as its own.
    std::string copy_of(const std::string& source) {
        auto known = copies_.find(source);
        if (known == copies_.end()) known = copies_.emplace(source, copy(source)).first;
        return path_ + "/" + known->second;
    }

  private:
    [[noreturn]] static void fail_to_stage(const std::string& what) {
        throw std::runtime_error("cannot stage the programs the tests run: " + what + ": " +
                                 strerror(errno));
    }

    std::string copy(const std::string& source) {
        const std::string name = source.substr(source.rfind('/') + 1);
        const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) fail_to_stage("reading " + source);
        const int out =
            openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (out < 0) {
            close(in);
            fail_to_stage("creating " + path_ + "/" + name);
        }
        char buffer[65536];
        ssize_t n;
        while ((n = read(in, buffer, sizeof buffer)) > 0) {
            if (write(out, buffer, static_cast<size_t>(n)) != n) {
                n = -1;
                break;
            }
        }
        const bool copied = n == 0 && fchmod(out, 0755) == 0;
        close(in);
        if (close(out) != 0 || !copied) fail_to_stage("copying " + source + " to " + path_);
        return name;
    }

    pid_t maker_;
    std::string path_;
    int fd_ = -1;
    std::map<std::string, std::string> copies_;
};

ProgramDir& program_dir() {
    static ProgramDir dir;
    return dir;
}

// What the child reported before it ended, if anything.
std::string read_child_report(int fd) {
    std::string report;
    fcntl(fd, F_SETFL, O_NONBLOCK);
    drain(fd, report);
    return report;
}

}  // namespace

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string staged_program(const std::string& built) { return program_dir().copy_of(built); }

const std::string& kelrun_binary() {
    static const std::string path = staged_program(KELRUN_BINARY);
    return path;
}

void child_setup_failed(const char* what) {
    char text[512];
    const int length = snprintf(text, sizeof text, "%s (as uid %u, gid %u): %s", what,
                                static_cast<unsigned>(geteuid()), static_cast<unsigned>(getegid()),
                                strerror(errno));
    if (child_report_fd >= 0 && length > 0) {
        const ssize_t written =
            write(child_report_fd, text, std::min(static_cast<size_t>(length), sizeof text - 1));
        (void)written;
    }
    _exit(126);
}

RunResult run_kelrun(const std::vector<std::string>& args, const RunOptions& options) {
    const std::string binary = options.binary.empty() ? kelrun_binary() : options.binary;
    std::vector<std::string> argv_strings{options.argv0.empty() ? binary : options.argv0};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv = to_argv(argv_strings);
    // The emulator's "-0" passes argument 0 on as the program's own.
    std::vector<std::string> emulated_strings;
    if (target_emulator())
        emulated_strings = concat(concat(concat({target_emulator()}, emulator_arguments()),
                                         {"-0", argv_strings[0], binary}),
                                  args);
    std::vector<char*> emulated_argv = to_argv(emulated_strings);
    std::vector<char*> envp;
    if (options.env) envp = to_argv(*options.env);

    int out_pipe[2], err_pipe[2], in_pipe[2], report_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC) ||
        pipe2(report_pipe, O_CLOEXEC))
        abort();
    const pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        child_report_fd = report_pipe[1];
        if (options.before_exec) options.before_exec();
        char** const env = options.env ? envp.data() : environ;
        if (needs_emulator(binary.c_str()))
            execve(emulated_argv[0], emulated_argv.data(), env);
        else
            execve(binary.c_str(), argv.data(), env);
        const std::string what = "cannot execute " + binary;
        child_setup_failed(what.c_str());
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    close(report_pipe[1]);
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
    // The child never became the program: the test cannot run here, and
    // says why rather than showing only an exit status.
    const std::string report = read_child_report(report_pipe[0]);
    close(report_pipe[0]);
    if (!report.empty()) ADD_FAILURE() << "the test's child did not start its program: " << report;
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    return result;
}

void drop_all_caps() {
    cap_t none = cap_init();
    if (!none || cap_set_proc(none) != 0) child_setup_failed("emptying the capability sets");
    cap_free(none);
}

void become_nobody() {
    // Groups first, then the group id, then the user id: each step needs
    // the privilege that the next one gives up.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
        child_setup_failed("becoming uid and gid 65534");
    drop_all_caps();
}

RunOptions as_nobody() {
    RunOptions options;
    options.before_exec = become_nobody;
    return options;
}

// The audit architecture of every machine the suite is built for; the
// filters compare it first, so a machine missing here fails the tests that
// load one (KELRUN_REQUIRE_SECCOMP) rather than filtering nothing.
#if defined(__x86_64__)
const unsigned seccomp_arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
const unsigned seccomp_arch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
const unsigned seccomp_arch = AUDIT_ARCH_AARCH64;
#elif defined(__s390x__)
const unsigned seccomp_arch = AUDIT_ARCH_S390X;
#else
const unsigned seccomp_arch = 0;
#endif

unsigned seccomp_arg_low_word(unsigned arg) {
    // Each argument is a 64-bit word in the machine's byte order; a filter
    // loads 32 bits at a time.
    const unsigned word =
        static_cast<unsigned>(offsetof(seccomp_data, args) + arg * sizeof(uint64_t));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return word + sizeof(uint32_t);
#else
    return word;
#endif
}

void load_seccomp_filter(const sock_filter* body, unsigned short count) {
    // A filter that knows no architecture would let every call through.
    if (seccomp_arch == 0) {
        errno = ENOSYS;
        child_setup_failed(
            "loading a seccomp filter on a machine the harness has no audit architecture for");
    }
    // The jump past the body must fit in eight bits.
    if (count > 254) child_setup_failed("a seccomp filter body of more than 254 steps");
    const unsigned char past_body = static_cast<unsigned char>(count + 1);
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, seccomp_arch, 0, past_body),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    code.insert(code.end(), body, body + count);
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program = {static_cast<unsigned short>(code.size()), code.data()};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        child_setup_failed("loading a seccomp filter");
}

void fail_call_when(long number, unsigned arg, unsigned value, int error) {
    // Lets an unprivileged caller load the filter too.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) child_setup_failed("setting no-new-privs");
    const sock_filter code[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, seccomp_arg_low_word(arg)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    load_seccomp_filter(code, sizeof code / sizeof code[0]);
}

void fail_every_call(long number, int error) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) child_setup_failed("setting no-new-privs");
    const sock_filter code[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    load_seccomp_filter(code, sizeof code / sizeof code[0]);
}

void fail_bounding_reads_before_last(int error) {
    const unsigned last = static_cast<unsigned>(kernel_last_cap());
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) child_setup_failed("setting no-new-privs");
    const sock_filter code[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prctl, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, seccomp_arg_low_word(0)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_CAPBSET_READ, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, seccomp_arg_low_word(1)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, last, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    load_seccomp_filter(code, sizeof code / sizeof code[0]);
}

RunOptions ending_inside_root() {
    RunOptions options;
    std::vector<std::string> env{"ASAN_OPTIONS=detect_leaks=0"};
    for (char** var = environ; *var; ++var) env.emplace_back(*var);
    options.env = env;
    return options;
}

void unshare_user_mapped_from_outside(const std::string& uid_map, const std::string& gid_map) {
    int ready[2];
    if (pipe(ready) != 0) child_setup_failed("pipe");
    const std::string proc = "/proc/" + std::to_string(getpid());
    const pid_t helper = fork();
    if (helper < 0) child_setup_failed("fork");
    if (helper == 0) {
        char byte;
        if (read(ready[0], &byte, 1) != 1) _exit(1);
        for (const auto& [file, map] : {std::pair{"/uid_map", &uid_map}, {"/gid_map", &gid_map}}) {
            const int fd = open((proc + file).c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || write(fd, map->data(), map->size()) != static_cast<ssize_t>(map->size()))
                _exit(1);
            close(fd);
        }
        _exit(0);
    }
    if (unshare(CLONE_NEWUSER) != 0) child_setup_failed("unshare(CLONE_NEWUSER)");
    if (write(ready[1], "x", 1) != 1) child_setup_failed("pipe write");
    int status = 0;
    if (waitpid(helper, &status, 0) != helper || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        child_setup_failed("writing the namespace's maps from outside");
}

void bind_over(const char* source, const char* target) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        child_setup_failed("making a private mount namespace");
    if (mount(source, target, nullptr, MS_BIND, nullptr) != 0)
        child_setup_failed("bind-mounting over a file");
}

int kernel_last_cap() {
    std::ifstream in("/proc/sys/kernel/cap_last_cap");
    int last = -1;
    in >> last;
    return last;
}

bool kernel_has_exec_securebits() {
    const pid_t child = fork();
    if (child == 0) {
        const int bits = prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
        _exit(bits >= 0 && prctl(PR_SET_SECUREBITS, bits | SECBIT_EXEC_RESTRICT_FILE, 0, 0, 0) == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string perror_text(const std::string& what, int error) {
    return what + ": " + strerror(error) + "\n";
}

std::string user_name(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry ? entry->pw_name : "???";
}

std::string group_name(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry ? entry->gr_name : "???";
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> with_command(std::vector<std::string> args, const std::string& command) {
    for (std::string& arg : args)
        if (arg == "CMD") arg = command;
    return args;
}

std::vector<std::string> then_show_status() {
    return {"--shell=/bin/cat", "--", "/proc/self/status"};
}

const std::vector<std::string> then_echo = {"--shell=/bin/echo", "--", "still running"};

namespace {

// Where the last line of err begins when it is a reason line, else npos.
size_t reason_line_start(const std::string& err) {
    if (err.empty() || err.back() != '\n') return std::string::npos;
    const size_t previous = err.rfind('\n', err.size() - 2);
    const size_t start = previous == std::string::npos ? 0 : previous + 1;
    const std::string line = err.substr(start);
    if (line.rfind("kelrun: [", 0) != 0 || line.find("] refused") == std::string::npos)
        return std::string::npos;
    return start;
}

}  // namespace

std::string without_reason_line(const std::string& err) {
    const size_t start = reason_line_start(err);
    return start == std::string::npos ? err : err.substr(0, start);
}

std::string reason_line_of(const std::string& err) {
    const size_t start = reason_line_start(err);
    return start == std::string::npos ? "" : err.substr(start, err.size() - start - 1);
}

void expect_case(const Case& c, const RunOptions& options) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE("kelrun" + shown);
    RunOptions with_input = options;
    if (!c.input.empty()) with_input.input = c.input;
    const RunResult r = run_kelrun(c.args, with_input);
    EXPECT_EQ(without_reason_line(r.err), c.err);
    if (r.status == 0) {
        EXPECT_EQ(reason_line_of(r.err), "");
    }
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
}

void expect_refusals(const std::vector<Case>& cases, const RunOptions& options) {
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = run_kelrun(concat(c.args, then_echo), options);
        EXPECT_EQ(without_reason_line(r.err), c.err);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 1);
    }
}
