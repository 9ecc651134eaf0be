// What the fuzz targets share: the failure report, a terminated copy of
// the input, and a reading of capability names and numbers that does not
// go through the library's own parser.
#ifndef KELRUN_TESTS_FUZZ_FUZZ_COMMON_H
#define KELRUN_TESTS_FUZZ_FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <velquor.h>

#include "harness/bits.h"

// libFuzzer keeps the input that made the target abort.
inline void require(bool ok, const char* what, const char* input) {
    if (ok) return;
    fprintf(stderr, "fuzz check failed: %s\ninput: \"%s\"\n", what, input);
    abort();
}

// The library's account of a text's first fault agrees with its reader
// (iab: 1 for an IAB text, 0 for a capability text), and lies inside the
// text and inside the part it names.
inline void require_fault_agrees(const char* text, int iab, bool valid) {
    cap_text_fault fault;
    require(cap_find_text_fault(text, iab, &fault) == 0, "the fault finder could not read it",
            text);
    require(
        (fault.kind == CAP_TEXT_READS) == valid,
        valid ? "the fault finder faults a valid text" : "the fault finder passes a refused text",
        text);
    const size_t text_length = strlen(text);
    require(fault.at + fault.length <= text_length && fault.part_at <= fault.at &&
                fault.at + fault.length <= fault.part_at + fault.part_length &&
                fault.part_at + fault.part_length <= text_length,
            "the fault lies outside the text or its part", text);
}

// The input up to its first NUL, as a C string.
inline std::string input_text(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    return std::string(bytes, strnlen(bytes, size));
}

inline bool same_ignoring_case(const char* a, size_t len, const char* b) {
    if (strlen(b) != len) return false;
    for (size_t i = 0; i < len; ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

// The capabilities the library names, 0 up to its first unnamed number; the
// table itself is pinned by the library's unit tests, so the models take it
// from cap_to_name, once.
inline int count_named_caps() {
    int cap = 0;
    while (cap_static_name(cap) != nullptr) ++cap;
    return cap;
}
inline const int named_caps = count_named_caps();

inline const char* library_name(int cap) {
    static char* names[64];
    if (names[cap] == nullptr) {
        names[cap] = cap_to_name(cap);
        require(names[cap] != nullptr, "cap_to_name failed for a named capability", "");
    }
    return names[cap];
}

// A capability as the text grammars read it: one of the names in any case,
// or decimal digits only (leading zeros allowed); value limit inclusive.
inline bool model_cap(const char* text, size_t len, long limit, long* cap) {
    if (len == 0) return false;
    bool digits = true;
    for (size_t i = 0; i < len; ++i) digits = digits && text[i] >= '0' && text[i] <= '9';
    if (digits) {
        long value = 0;
        for (size_t i = 0; i < len; ++i) {
            value = value * 10 + (text[i] - '0');
            if (value > limit) return false;
        }
        *cap = value;
        return true;
    }
    for (int c = 0; c < named_caps; ++c) {
        if (same_ignoring_case(text, len, library_name(c))) {
            *cap = c;
            return true;
        }
    }
    return false;
}

#endif
