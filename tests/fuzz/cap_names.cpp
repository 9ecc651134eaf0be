// Names and numbers: cap_from_name accepts exactly the names (any case) and
// plain decimal numbers up to 2147483647, every name it resolves comes back
// from cap_to_name, and cap_to_name copes with any int.
#include <limits.h>

#include "fuzz_common.h"

namespace {

void check_name_of(cap_value_t cap, const char* input) {
    char* name = cap_to_name(cap);
    require(name != nullptr, "cap_to_name returned null", input);
    if (cap < 0 || cap >= named_caps) {
        char number[16];
        snprintf(number, sizeof number, "%d", cap);
        require(strcmp(name, number) == 0, "an unnamed capability is not its decimal number", name);
    }
    if (cap >= 0) {
        cap_value_t back = -1;
        require(cap_from_name(name, &back) == 0 && back == cap, "cap_to_name does not parse back",
                name);
    }
    require(cap_free(name) == 0, "cap_free refused a name", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = input_text(data, size);
    const char* text = input.c_str();

    long expected = -1;
    const bool valid = model_cap(text, input.size(), INT_MAX, &expected);
    cap_value_t cap = -1;
    const int r = cap_from_name(text, &cap);
    require(r == 0 || r == -1, "cap_from_name result is neither 0 nor -1", text);
    require((r == 0) == valid, valid ? "valid name refused" : "invalid name accepted", text);
    if (r == 0) {
        require(cap == expected, "cap_from_name gave another number", text);
        check_name_of(cap, text);
    }

    // Any int at all, taken from the input's first bytes.
    if (size >= sizeof(cap_value_t)) {
        cap_value_t any;
        memcpy(&any, data, sizeof any);
        check_name_of(any, text);
    }
    return 0;
}
