// The suite built for another architecture and run under user-mode
// emulation (qemu-user).  No binfmt handler is registered, so the kernel
// cannot start a program built for the target: the harness starts such a
// program through the emulator, and kelrun itself, emulated, cannot hand
// off to one.
#ifndef KELRUN_TESTS_HARNESS_EMULATION_H
#define KELRUN_TESTS_HARNESS_EMULATION_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The emulator's path when the tests were built to run under one, else
// nullptr.
const char* target_emulator();

// The arguments the emulator is given before the program's own (such as
// qemu's -L and the target's library root).
std::vector<std::string> emulator_arguments();

// True when PATH is a program of the architecture the tests were built
// for, which only the emulator can start.  Runs in the started child: it
// reads the file's header with plain system calls.
bool needs_emulator(const char* path);

// What qemu-user cannot give a test, and so why the test is not applicable
// under it.
inline constexpr const char* emulator_loads_no_seccomp =
    "qemu-user cannot load a seccomp filter into the program it runs";
inline constexpr const char* emulator_rewrites_environment =
    "qemu-user hands the program its environment in reverse order, one entry per name";
inline constexpr const char* emulator_alone_starts_target =
    "only the emulator can start a program built for the target: kelrun's own execve of one "
    "(itself again, a helper) fails, and so does a host program that runs kelrun";
inline constexpr const char* emulator_makes_no_user_namespace =
    "qemu-user runs the program with threads of its own, and the kernel gives a new user "
    "namespace only to a process of one thread";
inline constexpr const char* emulator_needs_descriptors =
    "starting a program through the emulator opens files, so none starts with every "
    "descriptor taken";

// A test whose subject the emulator cannot give is not applicable under it,
// and says why; it runs everywhere else, CI included.
#define KELRUN_NOT_APPLICABLE_UNDER_EMULATION(reason)                                       \
    do {                                                                                    \
        if (target_emulator())                                                              \
            GTEST_SKIP() << "not applicable under " << target_emulator() << ": " << reason; \
    } while (0)

#endif
