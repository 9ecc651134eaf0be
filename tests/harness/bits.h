// The mask bit of a capability number, as the kernel's status masks and the
// library's vectors lay them out.  Header-only and free of the test
// frameworks, so the fuzz targets can share it.
#ifndef KELRUN_TESTS_HARNESS_BITS_H
#define KELRUN_TESTS_HARNESS_BITS_H

#include <stdint.h>

constexpr uint64_t bit(long cap) { return uint64_t{1} << cap; }

#endif
