// Capability names and numbers.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kernel_names.h"
#include "velquor_internal.h"

const char* vq_name(cap_value_t cap) {
    return cap >= 0 && cap < VQ_CAP_NAMED ? vq_cap_names[cap] : nullptr;
}

const char* cap_static_name(cap_value_t cap) { return vq_name(cap); }

char* cap_to_name(cap_value_t cap) {
    if (cap >= 0 && cap < VQ_CAP_NAMED)
        return vq_text(vq_cap_names[cap], strlen(vq_cap_names[cap]));
    char number[16];
    const int len = snprintf(number, sizeof number, "%d", cap);
    return vq_text(number, static_cast<size_t>(len));
}

namespace {

// Names are matched without regard to case, and are compared only with the
// names of their own length, filed at compile time in table order.  ASCII
// alone folds: the table is ASCII, and any other byte must be equal.
constexpr char folded(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; }

constexpr size_t name_length(const char* name) {
    size_t length = 0;
    while (name[length] != '\0') ++length;
    return length;
}

constexpr size_t longest_name() {
    size_t longest = 0;
    for (int c = 0; c < VQ_CAP_NAMED; ++c)
        if (name_length(vq_cap_names[c]) > longest) longest = name_length(vq_cap_names[c]);
    return longest;
}

constexpr size_t longest = longest_name();

constexpr bool names_are_lower_case() {
    for (int c = 0; c < VQ_CAP_NAMED; ++c)
        for (const char* p = vq_cap_names[c]; *p != '\0'; ++p)
            if (folded(*p) != *p) return false;
    return VQ_CAP_NAMED < 256;
}
static_assert(names_are_lower_case(), "the names are compared with folded text");

struct NameIndex {
    unsigned char start[longest + 2];  // length n: order[start[n]] up to order[start[n + 1]]
    unsigned char order[VQ_CAP_NAMED];
};

constexpr NameIndex file_names() {
    NameIndex index{};
    unsigned char filed[longest + 1] = {};
    for (int c = 0; c < VQ_CAP_NAMED; ++c) ++filed[name_length(vq_cap_names[c])];
    unsigned next = 0;
    for (size_t length = 0; length <= longest; ++length) {
        index.start[length] = static_cast<unsigned char>(next);
        next += filed[length];
        filed[length] = 0;
    }
    index.start[longest + 1] = static_cast<unsigned char>(next);
    for (int c = 0; c < VQ_CAP_NAMED; ++c) {
        const size_t length = name_length(vq_cap_names[c]);
        index.order[index.start[length] + filed[length]++] = static_cast<unsigned char>(c);
    }
    return index;
}

constexpr NameIndex name_index = file_names();

// From the last byte back: names of one length share their "cap_" and
// mostly differ at their ends.  Names are mostly written in lower case,
// as the table has them: eight bytes are compared at once while they are
// equal, and a byte is folded only where it differs.  Both hold length
// bytes.
bool same_name(const char* text, const char* name, size_t length) {
    size_t i = length;
    for (uint64_t a, b; i >= sizeof a; i -= sizeof a) {
        memcpy(&a, text + i - sizeof a, sizeof a);
        memcpy(&b, name + i - sizeof b, sizeof b);
        if (a != b) break;
    }
    while (i-- > 0)
        if (text[i] != name[i] && folded(text[i]) != name[i]) return false;
    return true;
}

// Eight bytes of text from p on, as one word: for equality only, so the
// byte order does not matter.
uint64_t word_at(const char* p) {
    uint64_t word;
    memcpy(&word, p, sizeof word);
    return word;
}

// Text is the name as the table writes it, both LENGTH bytes, LENGTH at
// least eight: word by word, the last word ending where they end.
bool same_words(const char* text, const char* name, size_t length) {
    for (size_t i = 0; i + sizeof(uint64_t) < length; i += sizeof(uint64_t))
        if (word_at(text + i) != word_at(name + i)) return false;
    return true;
}

// The capability named by the LENGTH bytes at TEXT, by name only.  Names
// are mostly written as the table writes them: the last eight bytes of
// each name of that length, which tell them apart, are compared with the
// text's as one word; only a text that no name matches exactly is compared
// again with folding.
bool named_cap(const char* text, size_t length, cap_value_t* cap) {
    if (length > longest) return false;
    const unsigned first = name_index.start[length];
    const unsigned last = name_index.start[length + 1];
    if (length >= sizeof(uint64_t)) {
        const size_t end = length - sizeof(uint64_t);
        const uint64_t ending = word_at(text + end);
        for (unsigned i = first; i < last; ++i) {
            const int c = name_index.order[i];
            if (word_at(vq_cap_names[c] + end) == ending &&
                same_words(text, vq_cap_names[c], length)) {
                *cap = c;
                return true;
            }
        }
    }
    for (unsigned i = first; i < last; ++i) {
        const int c = name_index.order[i];
        if (same_name(text, vq_cap_names[c], length)) {
            *cap = c;
            return true;
        }
    }
    return false;
}

}  // namespace

int cap_from_name(const char* name, cap_value_t* cap) {
    if (name == nullptr || cap == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (named_cap(name, strlen(name), cap)) return 0;
    if (*name == '\0') {
        errno = EINVAL;
        return -1;
    }
    // Checked against the limit before each step, so the sum never
    // overflows, whatever the width of the integer types.
    constexpr cap_value_t limit = 2147483647;
    cap_value_t value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            errno = EINVAL;
            return -1;
        }
        const cap_value_t digit = *p - '0';
        if (value > (limit - digit) / 10) {
            errno = EINVAL;
            return -1;
        }
        value = value * 10 + digit;
    }
    *cap = value;
    return 0;
}

bool vq_parse_cap(const char* text, size_t len, cap_value_t* cap) {
    if (named_cap(text, len, cap)) return true;
    // Leading zeros of a number carry no value; dropping them keeps any
    // real name or number within the copy below.
    bool digits = len > 0;
    for (size_t i = 0; i < len; ++i) digits = digits && text[i] >= '0' && text[i] <= '9';
    while (digits && len > 1 && *text == '0') {
        ++text;
        --len;
    }
    char name[64];
    if (len == 0 || len >= sizeof name) return false;
    memcpy(name, text, len);
    name[len] = '\0';
    return cap_from_name(name, cap) == 0 && *cap <= VQ_MAX_CAP;
}

cap_text_fault_t vq_cap_fault(const char* text, size_t len) {
    if (len == 0) return CAP_TEXT_EMPTY_NAME;
    for (size_t i = 0; i < len; ++i)
        if (text[i] < '0' || text[i] > '9') return CAP_TEXT_NAME;
    return CAP_TEXT_NUMBER;
}
