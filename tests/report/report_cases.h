// What the report tests share: capability names from the library, and the
// raised capabilities and hex form of a mask as the reports print them.
#ifndef KELRUN_TESTS_REPORT_REPORT_CASES_H
#define KELRUN_TESTS_REPORT_REPORT_CASES_H

#include <stdint.h>
#include <velquor.h>

#include <string>

#include "harness/harness.h"

inline std::string hex16(uint64_t mask) {
    char text[32];
    snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(mask));
    return text;
}

#endif
