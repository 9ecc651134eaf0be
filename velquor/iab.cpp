// IAB tuples: the inheritable flag, the ambient vector and the capabilities
// missing from the bounding vector, read, written and shown together.
#include <errno.h>
#include <string.h>

#include "velquor_internal.h"

namespace {

uint64_t* vector_of(cap_iab_t iab, cap_iab_vector_t vec) {
    switch (vec) {
        case CAP_IAB_INH:
            return &iab->i;
        case CAP_IAB_AMB:
            return &iab->a;
        case CAP_IAB_BOUND:
            return &iab->nb;
    }
    return nullptr;
}

bool is_prefix(char c) { return c == '!' || c == '%' || c == '^'; }

// One entry: ['!'] ['%' | '^'] name.  A name without any prefix is
// inheritable, as "%" is; "!" alone only blocks.  A prefix where the name
// belongs is one out of place, never part of a name.
bool parse_entry(const char* entry, size_t len, cap_iab_t iab, const char* text,
                 cap_text_fault* fault) {
    size_t p = 0;
    const bool blocked = p < len && entry[p] == '!';
    if (blocked) ++p;
    const char mark = p < len && (entry[p] == '%' || entry[p] == '^') ? entry[p] : '\0';
    if (mark != '\0') ++p;
    if (p < len && is_prefix(entry[p])) return vq_fault(fault, CAP_TEXT_PREFIX, text, entry + p, 1);
    cap_value_t cap;
    if (!vq_parse_cap(entry + p, len - p, &cap))
        return vq_fault(fault, vq_cap_fault(entry + p, len - p), text, entry + p, len - p);
    if (blocked) iab->nb |= vq_bit(cap);
    if (mark != '\0' || !blocked) iab->i |= vq_bit(cap);
    if (mark == '^') iab->a |= vq_bit(cap);
    return true;
}

}  // namespace

cap_iab_t cap_iab_init(void) {
    return static_cast<cap_iab_t>(vq_alloc(VQ_KIND_IAB, sizeof(velquor_iab)));
}

cap_iab_t cap_iab_get_proc(void) {
    vq_caps caps;
    if (vq_capget(&caps) != 0) return nullptr;
    velquor_iab tuple = {caps.inh, 0, 0};
    const int max = cap_max_bits();
    if (max < 0) return nullptr;
    for (int c = 0; c < max; ++c) {
        // A kernel without an ambient vector (EINVAL) has nothing raised in
        // it; a refused read is no answer.
        const int amb = cap_get_ambient(c);
        if (amb < 0 && errno != EINVAL) return nullptr;
        const int bound = cap_get_bound(c);
        if (bound < 0) return nullptr;
        if (amb == 1) tuple.a |= vq_bit(c);
        if (bound == 0) tuple.nb |= vq_bit(c);
    }
    cap_iab_t iab = cap_iab_init();
    if (iab != nullptr) *iab = tuple;
    return iab;
}

int cap_iab_set_proc(cap_iab_t iab) {
    if (!vq_is(iab, VQ_KIND_IAB)) return -1;
    if (!vq_known_to_kernel(iab->i | iab->a | iab->nb)) return -1;
    // cap_setpcap lets the inheritable flag take capabilities that are not
    // permitted and lets the bounding vector shrink.
    uint64_t saved;
    if (vq_raise_effective(vq_cap_setpcap, &saved) != 0) return -1;
    int r = 0;
    vq_caps caps;
    if (vq_capget(&caps) != 0) r = -1;
    if (r == 0 && caps.inh != iab->i) {
        caps.inh = iab->i;
        r = vq_capset(&caps);
    }
    for (int c = 0; r == 0 && c <= VQ_MAX_CAP; ++c) {
        // Only capabilities still in the vector are dropped: dropping one
        // already gone needs cap_setpcap, which a caller re-applying its own
        // tuple may lack.  Every bit here is known to the kernel, so a read
        // that fails is a refusal.
        if ((iab->nb & vq_bit(c)) == 0) continue;
        const int bound = cap_get_bound(c);
        if (bound < 0) r = -1;
        if (bound == 1) r = cap_drop_bound(c);
    }
    if (r == 0) r = cap_reset_ambient();
    for (int c = 0; r == 0 && c <= VQ_MAX_CAP; ++c)
        if ((iab->a & vq_bit(c)) != 0) r = cap_set_ambient(c, CAP_SET);
    if (vq_restore_effective(saved) != 0) r = -1;
    return r;
}

char* cap_iab_to_text(cap_iab_t iab) {
    if (!vq_is(iab, VQ_KIND_IAB)) return nullptr;
    vq_buf scratch;  // on the stack: a text is never longer than its 4 KiB
    vq_buf* buf = &scratch;
    for (int c = 0; c <= VQ_MAX_CAP; ++c) {
        const uint64_t bit = vq_bit(c);
        if (((iab->i | iab->a | iab->nb) & bit) == 0) continue;
        if (buf->len > 0) vq_put(buf, ",");
        if ((iab->nb & bit) != 0) vq_put(buf, "!");
        if ((iab->a & bit) != 0)
            vq_put(buf, "^");
        else if ((iab->i & bit) != 0)
            vq_put(buf, "%");
        vq_put_cap(buf, c);
    }
    char* text = vq_finish(buf);
    return text;
}

cap_iab_t vq_iab_from_text(const char* text, cap_text_fault* fault) {
    if (text == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    cap_iab_t iab = cap_iab_init();
    if (iab == nullptr || *text == '\0') return iab;
    const size_t len = strlen(text);
    size_t start = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && text[i] != ',') continue;
        if (!parse_entry(text + start, i - start, iab, text, fault)) {
            cap_free(iab);
            errno = EINVAL;
            return nullptr;
        }
        start = i + 1;
    }
    return iab;
}

cap_iab_t cap_iab_from_text(const char* text) { return vq_iab_from_text(text, nullptr); }

int cap_iab_get_vector(cap_iab_t iab, cap_iab_vector_t vec, cap_value_t cap) {
    if (!vq_is(iab, VQ_KIND_IAB)) return -1;
    const uint64_t* mask = vector_of(iab, vec);
    if (mask == nullptr || !vq_valid_cap(cap)) {
        errno = EINVAL;
        return -1;
    }
    return (*mask & vq_bit(cap)) != 0 ? 1 : 0;
}

int cap_iab_set_vector(cap_iab_t iab, cap_iab_vector_t vec, cap_value_t cap,
                       cap_flag_value_t value) {
    if (!vq_is(iab, VQ_KIND_IAB)) return -1;
    uint64_t* mask = vector_of(iab, vec);
    if (mask == nullptr || !vq_valid_cap(cap) || (value != CAP_CLEAR && value != CAP_SET)) {
        errno = EINVAL;
        return -1;
    }
    if (value == CAP_SET)
        *mask |= vq_bit(cap);
    else
        *mask &= ~vq_bit(cap);
    return 0;
}
