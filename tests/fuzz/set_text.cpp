// Set texts: the library's parser must agree with a plain reading of the
// clause grammar, and every set it accepts must survive print, parse and
// print again unchanged.
#include <errno.h>

#include "fuzz_common.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_operator(char c) { return c == '=' || c == '+' || c == '-'; }

// Masks indexed by cap_flag_t.
struct model_set {
    uint64_t flag[3];
};

// The result indexes model_set::flag, and -1 ends a run of flag letters in model_clause. Only
// lower case counts, unlike in capability names.
int flag_of(char c) {
    if (c == 'e') return CAP_EFFECTIVE;
    if (c == 'p') return CAP_PERMITTED;
    if (c == 'i') return CAP_INHERITABLE;
    return -1;
}

bool model_list(const char* list, size_t len, uint64_t all, uint64_t* mask) {
    // This meaning needs "all" to be the whole list. It covers the numbers below cap_max_bits,
    // while a listed number may go up to 63.
    if (same_ignoring_case(list, len, "all")) {
        *mask = all;
        return true;
    }
    *mask = 0;
    size_t start = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && list[i] != ',') continue;
        long cap;
        if (!model_cap(list + start, i - start, 63, &cap)) return false;
        *mask |= bit(cap);
        start = i + 1;
    }
    return true;
}

// One clause, text[0..len) with no white space in it.
bool model_clause(const char* text, size_t len, uint64_t all, model_set* set) {
    size_t p = 0;
    while (p < len && !is_operator(text[p])) ++p;
    if (p == len) return false;
    uint64_t mask = all;
    // Only "=" may stand without a list: "=p" works on all capabilities, but "+p" is refused.
    if (p == 0 ? text[0] != '=' : !model_list(text, p, all, &mask)) return false;
    while (p < len) {
        const char op = text[p++];
        if (!is_operator(op)) return false;
        bool named[3] = {false, false, false};
        size_t flags = 0;
        for (; p < len && flag_of(text[p]) >= 0; ++p, ++flags) named[flag_of(text[p])] = true;
        // "5=" is complete and clears the three flags of capability 5, while "5+" and "5-" name
        // nothing to change.
        if (op != '=' && flags == 0) return false;
        for (int f = 0; f < 3; ++f) {
            // "=" clears all three flags before the named ones are set, so "5=p" leaves capability
            // 5 with p alone, whatever earlier clauses gave it.
            if (op == '=') set->flag[f] &= ~mask;
            if (named[f] && op != '-') set->flag[f] |= mask;
            if (named[f] && op == '-') set->flag[f] &= ~mask;
        }
    }
    return true;
}

// Clauses apply from left to right to the same set, so "5=p 5-p" ends empty. Empty or blank text
// is valid and means the empty set. After a refusal the set may still hold the clauses read so
// far, so use it only when the result is true.
bool model_text(const char* text, uint64_t all, model_set* set) {
    *set = model_set{};
    const size_t len = strlen(text);
    size_t p = 0;
    while (p < len) {
        if (is_space(text[p])) {
            ++p;
            continue;
        }
        const size_t start = p;
        while (p < len && !is_space(text[p])) ++p;
        if (!model_clause(text + start, p - start, all, set)) return false;
    }
    return true;
}

bool matches(cap_t set, const model_set& model) {
    // Numbers from cap_max_bits up to 63 are compared too, since a text may list them.
    for (int c = 0; c < 64; ++c) {
        for (int f = 0; f < 3; ++f) {
            cap_flag_value_t value;
            if (cap_get_flag(set, c, static_cast<cap_flag_t>(f), &value) != 0) return false;
            if ((value == CAP_SET) != ((model.flag[f] & bit(c)) != 0)) return false;
        }
    }
    return true;
}

// Filled in by LLVMFuzzerInitialize, which libFuzzer calls once before the first input.
uint64_t all_caps;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const int max = cap_max_bits();
    // Shifting a 64-bit value by 64 is undefined, hence the separate case. A maximum of 41 would
    // give bits 0 to 40.
    all_caps = max >= 64 ? ~uint64_t{0} : (uint64_t{1} << max) - 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = input_text(data, size);
    const char* text = input.c_str();
    model_set model;
    const bool valid = model_text(text, all_caps, &model);

    errno = 0;
    cap_t set = cap_from_text(text);
    require((set != nullptr) == valid, valid ? "valid text refused" : "invalid text accepted",
            text);
    require_fault_agrees(text, 0, valid);
    if (set == nullptr) {
        require(errno == EINVAL, "refusal without EINVAL", text);
        return 0;
    }
    require(matches(set, model), "parsed set differs from the grammar's meaning", text);

    // strlen cannot give -1, so a length that cap_to_text leaves unwritten fails the check below.
    ssize_t length = -1;
    char* first = cap_to_text(set, &length);
    require(first != nullptr, "cap_to_text failed on a parsed set", text);
    require(length == static_cast<ssize_t>(strlen(first)), "cap_to_text length is wrong", first);

    cap_t again = cap_from_text(first);
    require(again != nullptr, "canonical text does not parse", first);
    require(cap_compare(set, again) == 0, "canonical text parses to another set", first);

    char* second = cap_to_text(again, nullptr);
    require(second != nullptr, "cap_to_text failed on a reparsed set", first);
    // Equal sets must also print alike: this catches output that depends on more than the flags
    // cap_compare looks at.
    require(strcmp(first, second) == 0, "print, parse, print changed the text", first);

    require(
        cap_free(second) == 0 && cap_free(again) == 0 && cap_free(first) == 0 && cap_free(set) == 0,
        "cap_free refused a library object", text);
    return 0;
}
