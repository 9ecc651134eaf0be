// A process in a known state for the tests of "--pid=": started by kelrun
// itself (through a program such as setpriv, or a setup step, first), it
// reports itself and then keeps that state until the test ends.
#ifndef KELRUN_TESTS_HARNESS_PID_TARGET_H
#define KELRUN_TESTS_HARNESS_PID_TARGET_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "harness/harness.h"

// A target set up by kelrun itself: STATE, then a "--forkfor=" child that
// keeps the state as it was, then a report of this process (the child's
// state, since fork changes no credential; "--print" unless REPORT names
// others), then a shell that names the child and waits for its standard
// input to close.
struct Target {
    pid_t runner = -1, child = -1;
    int input = -1;
    std::string self_report;

    Target(const std::vector<std::string>& prefix, const std::vector<std::string>& state,
           const std::function<void()>& before_exec,
           const std::vector<std::string>& report = {"--print"}) {
        std::vector<std::string> args = prefix;
        // Under an emulator the tool starts through it, as run_kelrun starts it.
        if (target_emulator() && prefix.empty()) {
            args = concat({target_emulator()}, emulator_arguments());
            args.push_back("-0");
            args.push_back(kelrun_binary());
        }
        args.push_back(kelrun_binary());
        args.insert(args.end(), state.begin(), state.end());
        args.push_back("--forkfor=60");
        args.insert(args.end(), report.begin(), report.end());
        for (const char* arg : {"--shell=/bin/sh", "--", "-c",
                                "read -r kids < /proc/$$/task/$$/children; echo child=$kids; "
                                "read -r line"})
            args.push_back(arg);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        runner = fork();
        if (runner == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (before_exec) before_exec();
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input = in[1];
        std::string text;
        char buffer[4096];
        for (ssize_t got; text.find("child=") == std::string::npos &&
                          (got = read(out[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(got));
        while (!text.empty() && text.back() != '\n') {
            const ssize_t got = read(out[0], buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
        close(out[0]);
        const size_t at = text.find("child=");
        if (at == std::string::npos) return;
        self_report = text.substr(0, at);
        child = std::stoi(text.substr(at + 6));
    }
    ~Target() {
        if (child > 0) kill(child, SIGKILL);
        if (input >= 0) close(input);
        if (runner > 0) waitpid(runner, nullptr, 0);
    }
};

#endif
