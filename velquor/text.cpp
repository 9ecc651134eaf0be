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
bool parse_list(const char* list, size_t len, all_caps* all, uint64_t* mask, const char* text,
                cap_text_fault* fault) {
    if (len == 3 && strncasecmp(list, "all", 3) == 0) return all_mask(all, mask);
    *mask = 0;
    size_t start = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && list[i] != ',') continue;
        cap_value_t cap;
        const char* item = list + start;
        if (!vq_parse_cap(item, i - start, &cap))
            return vq_fault(fault, vq_cap_fault(item, i - start), text, item, i - start);
        *mask |= vq_bit(cap);
        start = i + 1;
    }
    return true;
}

// The bytes of the character at p: a UTF-8 lead byte and the continuation
// bytes after it, so that a fault shows a whole character.
size_t character_length(const char* p) {
    size_t n = 1;
    if ((static_cast<unsigned char>(*p) & 0xc0) != 0xc0) return n;
    while (n < 4 && (static_cast<unsigned char>(p[n]) & 0xc0) == 0x80) ++n;
    return n;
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
bool parse_clause(const char** pos, all_caps* all, cap_t set, const char* text,
                  cap_text_fault* fault) {
    const char* p = *pos;
    const char* list = p;
    while (*p != '\0' && !is_space(*p) && !is_operator(*p)) ++p;
    const size_t list_len = static_cast<size_t>(p - list);
    if (!is_operator(*p)) return vq_fault(fault, CAP_TEXT_NO_OPERATOR, text, list, list_len);
    if (list_len == 0 && *p != '=') return vq_fault(fault, CAP_TEXT_NO_LIST, text, p, 1);
    uint64_t mask = 0;
    if (list_len > 0 ? !parse_list(list, list_len, all, &mask, text, fault) : !all_mask(all, &mask))
        return false;
    while (is_operator(*p)) {
        const char* op = p++;
        int flags = 0;
        int count = 0;
        for (int f; (f = flag_of(*p)) >= 0; ++p, ++count) flags |= flag_bit[f];
        if (*op != '=' && count == 0) {
            if (*p == '\0' || is_space(*p) || is_operator(*p))
                return vq_fault(fault, CAP_TEXT_NO_FLAG, text, op, 1);
            return vq_fault(fault, CAP_TEXT_FLAG, text, p, character_length(p));
        }
        apply(set, *op, flags, mask);
    }
    if (*p != '\0' && !is_space(*p))
        return vq_fault(fault, CAP_TEXT_FLAG, text, p, character_length(p));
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

bool vq_fault(cap_text_fault* fault, cap_text_fault_t kind, const char* text, const char* at,
              size_t length) {
    if (fault != nullptr) {
        fault->kind = kind;
        fault->at = static_cast<size_t>(at - text);
        fault->length = length;
    }
    return false;
}

cap_t vq_set_from_text(const char* text, cap_text_fault* fault) {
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
        if (!parse_clause(&p, &all, set, text, fault)) {
            cap_free(set);
            errno = all.unknown ? all.error : EINVAL;
            return nullptr;
        }
    }
}

cap_t cap_from_text(const char* text) { return vq_set_from_text(text, nullptr); }

int cap_find_text_fault(const char* text, int iab, cap_text_fault* fault) {
    if (text == nullptr || fault == nullptr) {
        errno = EINVAL;
        return -1;
    }
    cap_text_fault found = {CAP_TEXT_READS, 0, 0, 0, 0};
    void* read = iab ? static_cast<void*>(vq_iab_from_text(text, &found))
                     : static_cast<void*>(vq_set_from_text(text, &found));
    if (read != nullptr) {
        cap_free(read);
        *fault = {CAP_TEXT_READS, 0, 0, 0, 0};
        return 0;
    }
    // No departure recorded: something other than the grammar refused it.
    if (found.kind == CAP_TEXT_READS) return -1;
    // The part around the departure: its clause, or its entry.
    const size_t size = strlen(text);
    size_t begin = found.at < size ? found.at : size;
    size_t end = begin;
    const auto bounds = [iab](char c) { return iab ? c == ',' : is_space(c); };
    while (begin > 0 && !bounds(text[begin - 1])) --begin;
    while (end < size && !bounds(text[end])) ++end;
    found.part_at = begin;
    found.part_length = end - begin;
    *fault = found;
    return 0;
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
