// IAB texts: the parser must agree with a plain reading of the entry
// grammar, and every tuple it accepts must print to a text that parses back
// to the same three vectors and prints the same again.
#include <errno.h>

#include "fuzz_common.h"

namespace {

// Bit c of each mask stands for capability number c. A bit in nb marks a blocked capability and is
// checked against CAP_IAB_BOUND.
struct model_iab {
    uint64_t i;
    uint64_t a;
    uint64_t nb;
};

// ['!'] ['%' | '^'] capability.  "!" alone only blocks; without a prefix
// the capability is inheritable, as with "%".
bool model_entry(const char* entry, size_t len, model_iab* iab) {
    size_t p = 0;
    const bool blocked = p < len && entry[p] == '!';
    if (blocked) ++p;
    char mark = '\0';
    if (p < len && (entry[p] == '%' || entry[p] == '^')) mark = entry[p++];
    long cap;
    // The limit of 63 keeps each number inside the 64-bit masks. A prefix with nothing after it,
    // such as "!" or "^", leaves a length of 0, which model_cap refuses.
    if (!model_cap(entry + p, len - p, 63, &cap)) return false;
    if (blocked) iab->nb |= bit(cap);
    // So "5" sets only i, "!5" only nb, "!%5" both, and "!^5" all three, since "^" sets i here as
    // well as a below.
    if (mark != '\0' || !blocked) iab->i |= bit(cap);
    if (mark == '^') iab->a |= bit(cap);
    return true;
}

bool model_text(const char* text, model_iab* iab) {
    *iab = model_iab{};
    const size_t len = strlen(text);
    if (len == 0) return true;
    size_t start = 0;
    // p also takes the value len, so that the end of the text closes the last entry. A stray comma
    // makes an empty entry: "1," is refused at p = 2. Entries only add bits, so "!5,5" means the
    // same as "!%5".
    for (size_t p = 0; p <= len; ++p) {
        if (p < len && text[p] != ',') continue;
        if (!model_entry(text + start, p - start, iab)) return false;
        start = p + 1;
    }
    return true;
}

constexpr cap_iab_vector_t vectors[] = {CAP_IAB_INH, CAP_IAB_AMB, CAP_IAB_BOUND};

uint64_t model_vector(const model_iab& iab, cap_iab_vector_t vec) {
    return vec == CAP_IAB_INH ? iab.i : vec == CAP_IAB_AMB ? iab.a : iab.nb;
}

bool matches(cap_iab_t iab, const model_iab& model) {
    // The library must answer exactly 0 or 1 for each number; an error result of -1 equals neither
    // and counts as a mismatch.
    for (cap_iab_vector_t vec : vectors)
        for (int c = 0; c < 64; ++c)
            if (cap_iab_get_vector(iab, vec, c) !=
                ((model_vector(model, vec) & bit(c)) != 0 ? 1 : 0))
                return false;
    return true;
}

bool same_vectors(cap_iab_t x, cap_iab_t y) {
    for (cap_iab_vector_t vec : vectors) {
        for (int c = 0; c < 64; ++c) {
            const int v = cap_iab_get_vector(x, vec, c);
            // Without the test for v < 0, a lookup that fails alike on both tuples would pass as
            // equal.
            if (v < 0 || v != cap_iab_get_vector(y, vec, c)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = input_text(data, size);
    const char* text = input.c_str();
    model_iab model;
    const bool valid = model_text(text, &model);

    // Cleared so that an EINVAL left by an earlier input cannot pass for this call's.
    errno = 0;
    cap_iab_t iab = cap_iab_from_text(text);
    require((iab != nullptr) == valid, valid ? "valid text refused" : "invalid text accepted",
            text);
    require_fault_agrees(text, 1, valid);
    if (iab == nullptr) {
        require(errno == EINVAL, "refusal without EINVAL", text);
        return 0;
    }
    require(matches(iab, model), "parsed tuple differs from the grammar's meaning", text);

    char* first = cap_iab_to_text(iab);
    require(first != nullptr, "cap_iab_to_text failed on a parsed tuple", text);
    cap_iab_t again = cap_iab_from_text(first);
    require(again != nullptr, "printed tuple does not parse", first);
    require(same_vectors(iab, again), "printed tuple parses to other vectors", first);
    char* second = cap_iab_to_text(again);
    require(second != nullptr, "cap_iab_to_text failed on a reparsed tuple", first);
    require(strcmp(first, second) == 0, "print, parse, print changed the text", first);

    // One process runs many inputs, so whatever an input allocates has to be released before the
    // next.
    require(
        cap_free(second) == 0 && cap_free(again) == 0 && cap_free(first) == 0 && cap_free(iab) == 0,
        "cap_free refused a library object", text);
    return 0;
}
