// What the report tests share: capability names from the library, and the
// raised capabilities and hex form of a mask as the reports print them.
#ifndef KELRUN_TESTS_REPORT_REPORT_CASES_H
#define KELRUN_TESTS_REPORT_REPORT_CASES_H

#include <stdint.h>
#include <velquor.h>

#include <string>

#include "harness/harness.h"

inline std::string cap_name(int cap) {
    char* name = cap_to_name(cap);
    EXPECT_NE(name, nullptr);
    std::string text = name ? name : "";
    cap_free(name);
    return text;
}

// The raised capabilities of a mask as the report lists them.
inline std::string names_of(uint64_t mask) {
    std::string list;
    for (int c = 0; c < 64; ++c) {
        if (!(mask & bit(c))) continue;
        if (!list.empty()) list += ',';
        list += cap_name(c);
    }
    return list;
}

inline std::string hex16(uint64_t mask) {
    char text[32];
    snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(mask));
    return text;
}

#endif
