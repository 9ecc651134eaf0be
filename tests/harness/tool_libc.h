// The texts of the C library kelrun is linked with.  The tests run on the
// host's glibc; the static kelrun runs on musl, which words a few error
// numbers differently.
#ifndef KELRUN_TESTS_HARNESS_TOOL_LIBC_H
#define KELRUN_TESTS_HARNESS_TOOL_LIBC_H

#include <errno.h>
#include <string.h>

#include <string>

// strerror(error) as kelrun prints it.
inline std::string tool_strerror(int error) {
#ifdef KELRUN_TOOL_LIBC_MUSL
    if (error == ECHILD) return "No child process";
    if (error == EMFILE) return "No file descriptors available";
#endif
    return strerror(error);
}

#endif
