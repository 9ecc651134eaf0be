// The suite built for another architecture and run under user-mode
// emulation (qemu-user).  No binfmt handler is registered, so the kernel
// cannot start a program built for the target: the harness starts such a
// program through the emulator, and kelrun itself, emulated, cannot hand
// off to one.
#ifndef KELRUN_TESTS_HARNESS_EMULATION_H
#define KELRUN_TESTS_HARNESS_EMULATION_H

#include <gtest/gtest.h>

// The emulator's path when the tests were built to run under one, else
// nullptr.
const char* target_emulator();

// True when PATH is a program of the architecture the tests were built
// for, which only the emulator can start.  Runs in the started child: it
// reads the file's header with plain system calls.
bool needs_emulator(const char* path);

// A test whose subject the emulator cannot give is not applicable under it,
// and says why; it runs everywhere else, CI included.
#define KELRUN_NOT_APPLICABLE_UNDER_EMULATION(reason)                                       \
    do {                                                                                    \
        if (target_emulator())                                                              \
            GTEST_SKIP() << "not applicable under " << target_emulator() << ": " << reason; \
    } while (0)

#endif
