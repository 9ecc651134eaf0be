// Text form of capability sets: the POSIX.1e clause grammar in, the
// canonical shortest-clause form out.
#include <errno.h>
#include <string.h>
#include <strings.h>

#include "velquor_internal.h"

namespace {

// Indexed by cap_flag_t: the flag's bit in a combination, and its letter.
// Combination bits 1, 2, 4 are e, i, p, the order in which texts list them.
constexpr int flag_bit[3] = {1, 4, 2};
constexpr char flag_char[3] = {'e', 'p', 'i'};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_operator(char c) { return c == '=' || c == '+' || c == '-'; }

int flag_of(char c) {
    for (int f = 0; f < 3; ++f)
        if (flag_char[f] == c) return f;
    return -1;
}

// What "all" means while a text is read: the kernel's capabilities, asked
// for when a clause names them.  A count the kernel would not give fails
// the text with that error rather than leave "all" empty.
struct all_caps {
    bool unknown = false;
    int error = 0;
};

bool all_mask(all_caps* all, uint64_t* mask) {
    const int max = cap_max_bits();
    if (max < 0) {
        all->unknown = true;
        all->error = errno;
        return false;
    }
    *mask = vq_low_mask(max);
    return true;
}

// The capabilities named by list[0..len): "all", or names and numbers
// separated by commas, each below 64.
bool parse_list(const char* list, size_t len, all_caps* all, uint64_t* mask) {
    if (len == 3 && strncasecmp(list, "all", 3) == 0) return all_mask(all, mask);
    *mask = 0;
    size_t start = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && list[i] != ',') continue;
        cap_value_t cap;
        if (!vq_parse_cap(list + start, i - start, &cap)) return false;
        *mask |= vq_bit(cap);
        start = i + 1;
    }
    return true;
}

void apply(cap_t set, char op, int flags, uint64_t mask) {
    for (int f = 0; f < 3; ++f) {
        const bool named = (flags & flag_bit[f]) != 0;
        if (op == '=') set->flag[f] = named ? set->flag[f] | mask : set->flag[f] & ~mask;
        if (op == '+' && named) set->flag[f] |= mask;
        if (op == '-' && named) set->flag[f] &= ~mask;
    }
}

// Parses one clause starting at *pos, which is not white space, and
// applies it.  Leaves *pos after the clause.
bool parse_clause(const char** pos, all_caps* all, cap_t set) {
    const char* p = *pos;
    const char* list = p;
    while (*p != '\0' && !is_space(*p) && !is_operator(*p)) ++p;
    if (!is_operator(*p)) return false;
    const size_t list_len = static_cast<size_t>(p - list);
    if (list_len == 0 && *p != '=') return false;
    uint64_t mask = 0;
    if (list_len > 0 ? !parse_list(list, list_len, all, &mask) : !all_mask(all, &mask))
        return false;
    while (is_operator(*p)) {
        const char op = *p++;
        int flags = 0;
        int count = 0;
        for (int f; (f = flag_of(*p)) >= 0; ++p, ++count) flags |= flag_bit[f];
        if (op != '=' && count == 0) return false;
        apply(set, op, flags, mask);
    }
    if (*p != '\0' && !is_space(*p)) return false;
    *pos = p;
    return true;
}

int combination(cap_t set, int cap) {
    int k = 0;
    for (int f = 0; f < 3; ++f)
        if ((set->flag[f] & vq_bit(cap)) != 0) k |= flag_bit[f];
    return k;
}

// op, then the letters of the combination flags in the order e, i, p.
void put_flags(vq_buf* buf, char op, int flags) {
    char text[5] = {};
    size_t n = 0;
    if (op != 0) text[n++] = op;
    for (int b = 0; b < 3; ++b)
        if ((flags & (1 << b)) != 0) text[n++] = "eip"[b];
    vq_put(buf, text);
}

// The combination held by the most capabilities below limit; on a tie the
// empty one if it is tied, else the one of the lowest-numbered capability.
int base_combination(const int count[8], const int first[8]) {
    int most = 0;
    for (int k = 0; k < 8; ++k) most = count[k] > most ? count[k] : most;
    if (count[0] == most) return 0;
    int best = -1;
    for (int k = 1; k < 8; ++k)
        if (count[k] == most && (best < 0 || first[k] < first[best])) best = k;
    return best;
}

}  // namespace

cap_t cap_from_text(const char* text) {
    if (text == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    all_caps all;
    cap_t set = cap_init();
    if (set == nullptr) return nullptr;
    const char* p = text;
    for (;;) {
        while (is_space(*p)) ++p;
        if (*p == '\0') return set;
        if (!parse_clause(&p, &all, set)) {
            cap_free(set);
            errno = all.unknown ? all.error : EINVAL;
            return nullptr;
        }
    }
}

char* cap_to_text(cap_t set, ssize_t* length) {
    if (!vq_is(set, VQ_KIND_SET)) return nullptr;
    const int max = cap_max_bits();
    if (max < 0) return nullptr;
    const int limit = max < 64 ? max : 64;
    // Each capability's combination, worked out once: the passes below
    // look at every one of them several times.
    int held[64];
    for (int c = 0; c < 64; ++c) held[c] = combination(set, c);
    int count[8] = {};
    int first[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    for (int c = 0; c < limit; ++c) {
        const int k = held[c];
        if (count[k]++ == 0) first[k] = c;
    }
    const int base = base_combination(count, first);

    // The other combinations, in the order of their lowest capability.
    int order[8];
    int clauses = 0;
    for (int c = 0; c < limit; ++c) {
        const int k = held[c];
        if (k != base && first[k] == c) order[clauses++] = k;
    }
    bool high = false;
    for (int c = limit; c < 64; ++c) high = high || held[c] != 0;

    vq_buf scratch;  // on the stack: a text is never longer than its 4 KiB
    vq_buf* buf = &scratch;
    const bool lead = base != 0 || (clauses == 0 && !high);
    if (lead) put_flags(buf, '=', base);
    for (int n = 0; n < clauses; ++n) {
        const int k = order[n];
        if (buf->len > 0) vq_put(buf, " ");
        const char* sep = "";
        for (int c = first[k]; c < limit; ++c) {
            if (held[c] != k) continue;
            vq_put(buf, sep);
            vq_put_cap(buf, c);
            sep = ",";
        }
        if ((k & ~base) != 0) put_flags(buf, '+', k & ~base);
        if ((base & ~k) != 0) put_flags(buf, '-', base & ~k);
    }
    for (int c = limit; c < 64; ++c) {
        const int k = held[c];
        if (k == 0) continue;
        if (buf->len > 0) vq_put(buf, " ");
        vq_put_number(buf, c);
        put_flags(buf, '+', k);
    }
    char* text = vq_finish(buf);
    if (text != nullptr && length != nullptr) *length = static_cast<ssize_t>(strlen(text));
    return text;
}
