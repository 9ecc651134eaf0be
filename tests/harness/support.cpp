/*
 * Picks single fields out of /proc status text and turns capability numbers into names through the
 * capability library. status_mask rests on status_field, and both take the text as an argument, so
 * the same parsing serves the calling process and the output of a started program. names_of rests
 * on cap_name.
 */
#include "harness/support.h"

#include <velquor.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

std::string self_status() {
    std::ifstream in("/proc/self/status");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string status_field(const std::string& status, const std::string& field) {
    const std::string key = field + ":";
    size_t at = 0;
    while ((at = status.find(key, at)) != std::string::npos) {
        // A match counts only at the start of a line; one inside a longer field name or a value is
        // stepped over.
        if (at == 0 || status[at - 1] == '\n') {
            size_t begin = at + key.size();
            while (begin < status.size() && (status[begin] == '\t' || status[begin] == ' '))
                ++begin;
            const size_t end = status.find('\n', begin);
            return status.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        }
        at += key.size();
    }
    return {};
}

uint64_t status_mask(const std::string& status, const std::string& field) {
    const std::string text = status_field(status, field);
    // A missing field fails the test but does not stop it: the empty text then parses as 0.
    EXPECT_FALSE(text.empty()) << "no " << field << " line in:\n" << status;
    return std::strtoull(text.c_str(), nullptr, 16);
}

bool in_ci() {
    const char* ci = getenv("CI");
    return ci && strcmp(ci, "true") == 0;
}

int first_unnamed_cap() {
    int cap = 0;
    while (cap_static_name(cap) != nullptr) ++cap;
    return cap;
}

std::string cap_name(int cap) {
    // The library allocates the name, so it is copied before cap_free releases it.
    char* name = cap_to_name(cap);
    EXPECT_NE(name, nullptr);
    std::string text = name ? name : "";
    cap_free(name);
    return text;
}

std::string names_of(uint64_t mask) {
    std::string list;
    for (int c = 0; c < 64; ++c) {
        if (!(mask & bit(c))) continue;
        if (!list.empty()) list += ',';
        list += cap_name(c);
    }
    return list;
}
