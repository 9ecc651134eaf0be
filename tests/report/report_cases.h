// What the report tests share: capability names from the library, masks
// from the test process's own status, and the kernel's highest capability
// read apart from the library.
#ifndef KELRUN_TESTS_REPORT_REPORT_CASES_H
#define KELRUN_TESTS_REPORT_REPORT_CASES_H

#include <stdint.h>
#include <velquor.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"

inline uint64_t bit(int cap) { return uint64_t{1} << cap; }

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

inline int kernel_last_cap() {
    std::ifstream in("/proc/sys/kernel/cap_last_cap");
    int last = -1;
    in >> last;
    return last;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string hex16(uint64_t mask) {
    char text[32];
    snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(mask));
    return text;
}

#endif
