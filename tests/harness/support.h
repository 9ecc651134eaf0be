// What every test program shares, the library's own tests included: the
// test process's /proc/self/status read apart from the library, and the
// rule for a test that cannot run here.  Nothing here needs the built tool.
#ifndef KELRUN_TESTS_HARNESS_SUPPORT_H
#define KELRUN_TESTS_HARNESS_SUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <unistd.h>

#include <string>

#include "harness/bits.h"

// /proc/self/status of the calling process, and fields of any such text.
std::string self_status();
std::string status_field(const std::string& status, const std::string& field);
uint64_t status_mask(const std::string& status, const std::string& field);

bool in_ci();

// The lowest capability number the library has no name for: one past the
// last capability it names.  Tests use it wherever they need "a number
// without a name", so that a library naming a newer kernel's capability
// breaks none of them.
int first_unnamed_cap();

// The library's name for cap (its number where it has none), and the
// raised capabilities of a mask by those names, joined by commas, as the
// report and the trace list them.  A library that cannot name one fails
// the test.
std::string cap_name(int cap);
std::string names_of(uint64_t mask);

// A test that cannot run here skips, except in CI, where every path must run.
#define KELRUN_SKIP(reason)                                  \
    do {                                                     \
        if (in_ci()) FAIL() << "required in CI: " << reason; \
        GTEST_SKIP() << reason;                              \
    } while (0)

#define KELRUN_REQUIRE_ROOT()                          \
    do {                                               \
        if (geteuid() != 0) KELRUN_SKIP("needs root"); \
    } while (0)

#endif
