// The tool's number readers against plain models of the conversions they
// stand on: read_nonneg (strtoul in base 0, narrowed to 32 bits by
// saturation), read_hex_mask and the "--decode=" listing (strtoull in base
// 16).
#include <stdio.h>

#include "base.h"
#include "fuzz_common.h"
#include "report.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Empty text and a leading '-' are refused; blanks and a sign may precede
// the number, whose magnitude saturates at 4294967295 before a '-' negates
// it modulo 2^32; the whole text must be the number.
bool model_nonneg(const char* text, unsigned* value) {
    if (text[0] == '\0' || text[0] == '-') return false;
    const char* p = text;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    if (digit_value(*p) >= base) return false;
    uint64_t magnitude = 0;
    for (; digit_value(*p) < base; ++p) {
        magnitude =
            magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit_value(*p));
        if (magnitude > UINT32_MAX) magnitude = uint64_t{UINT32_MAX} + 1;
    }
    if (*p != '\0') return false;
    const uint32_t saturated =
        magnitude > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(magnitude);
    *value = negative ? 0u - saturated : saturated;
    return true;
}

// Base 16 as strtoull reads it: blanks, a sign, an optional 0x, then hex
// digits up to the first other character; nothing to convert is 0, too
// large is all ones, and '-' negates modulo 2^64.  *whole says whether that
// is all of the text, with a digit in it: a number "--decode=" takes.
unsigned long long model_hex(const char* text, bool* whole) {
    const char* p = text;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) p += 2;
    unsigned long long value = 0;
    bool too_large = false;
    const char* digits = p;
    for (; digit_value(*p) < 16; ++p) {
        too_large = too_large || value > (~0ULL >> 4);
        value = value << 4 | static_cast<unsigned long long>(digit_value(*p));
    }
    *whole = p != digits && *p == '\0';
    if (too_large) return ~0ULL;
    return negative ? 0ULL - value : value;
}

std::string expected_decode(unsigned long long mask) {
    char head[32];
    snprintf(head, sizeof head, "0x%016llx=", mask);
    std::string out = head;
    const char* separator = "";
    for (int c = 0; c < 64; ++c) {
        if ((mask & bit(c)) == 0) continue;
        out += separator;
        if (c < named_caps) {
            out += library_name(c);
        } else {
            char number[8];
            snprintf(number, sizeof number, "%d", c);
            out += number;
        }
        separator = ",";
    }
    return out + "\n";
}

// What cmd_decode prints for value, caught in memory.
std::string run_decode(std::string value) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* memory = open_memstream(&buffer, &length);
    require(memory != nullptr, "open_memstream failed", value.c_str());
    FILE* const saved = stdout;
    stdout = memory;
    RunState state;
    std::string text = "--decode=" + value;
    const Arg arg = {0, nullptr, nullptr, 0, text.data(), text.data() + 9};
    cmd_decode(state, arg);
    stdout = saved;
    fclose(memory);
    std::string out(buffer, length);
    free(buffer);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = input_text(data, size);
    const char* text = input.c_str();

    unsigned expected = 0;
    const bool valid = model_nonneg(text, &expected);
    unsigned value = 0xdeadbeef;
    const bool accepted = read_nonneg(text, &value);
    require(accepted == valid,
            valid ? "read_nonneg refused a number" : "read_nonneg accepted a non-number", text);
    if (accepted) {
        if (value != expected)
            fprintf(stderr, "read_nonneg gave %u, expected %u\n", value, expected);
        require(value == expected, "read_nonneg gave another value", text);
    }

    bool whole = false;
    const unsigned long long mask = model_hex(text, &whole);
    require(strtoull(text, nullptr, 16) == mask, "strtoull in base 16 disagrees with the model",
            text);
    unsigned long long read = 0;
    require(read_hex_mask(text, &read) == whole,
            whole ? "read_hex_mask refused a number" : "read_hex_mask accepted a non-number", text);
    // "--decode=" ends the run on any other text.
    if (!whole) return 0;
    require(read == mask, "read_hex_mask gave another value", text);
    require(run_decode(input) == expected_decode(mask), "--decode= listing is wrong", text);
    return 0;
}
