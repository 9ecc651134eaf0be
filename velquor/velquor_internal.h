// Private to velquor: object layouts, the allocator (memory.cpp), the text
// buffer (text_buffer.cpp) and the kernel helpers (kernel.cpp) that several
// topics share.
#ifndef VELQUOR_INTERNAL_H
#define VELQUOR_INTERNAL_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include "velquor.h"

enum vq_kind : uint32_t {
    VQ_KIND_SET = 1,
    VQ_KIND_IAB = 2,
    VQ_KIND_LAUNCH = 3,
    VQ_KIND_TEXT = 4,
};

struct velquor_set {
    uint64_t flag[3];  // indexed by cap_flag_t
};

struct velquor_iab {
    uint64_t i;   // inheritable flag
    uint64_t a;   // ambient vector
    uint64_t nb;  // missing from the bounding vector
};

struct velquor_launch {
    const char* path;
    const char* const* argv;
    const char* const* envp;
    // SIGINT and SIGQUIT as the caller held them when the launcher was made.
    bool interrupt_ignored;
    bool quit_ignored;
};

inline constexpr int VQ_MAX_CAP = 63;

// True when cap is 0 to 63, a bit of the 64-bit masks; otherwise false with
// errno EINVAL.
inline bool vq_valid_cap(cap_value_t cap) {
    if (cap >= 0 && cap <= VQ_MAX_CAP) return true;
    errno = EINVAL;
    return false;
}

// The capabilities that calls of the library raise for themselves.
inline constexpr cap_value_t vq_cap_setgid = 6;
inline constexpr cap_value_t vq_cap_setuid = 7;
inline constexpr cap_value_t vq_cap_setpcap = 8;

// Zeroed storage of the given kind that cap_free() will accept; null with
// ENOMEM when memory runs out.
void* vq_alloc(vq_kind kind, size_t size);
// The same storage with its bytes unset, for a caller that writes all of
// them at once (a memset of a size known only here is a call of its own).
void* vq_take(vq_kind kind, size_t size);
// What memory.cpp puts in front of every allocation: the list of live
// ones, the newest first.  Aligned as malloc guarantees and no more, so the
// header itself is as aligned as the block, and the object after it as
// well as malloc's own.
struct alignas(alignof(max_align_t)) vq_header {
    vq_header* prev;
    vq_header* next;
    size_t room;  // bytes after the header
    vq_kind kind;
};
extern vq_header* vq_live;

// vq_is for any live allocation but the newest.
bool vq_is_older(const void* obj, vq_kind kind);
// Whether obj is the newest live allocation, of this kind; errno untouched.
inline bool vq_is_newest(const void* obj, vq_kind kind) {
    const vq_header* newest = vq_live;
    return newest != nullptr && static_cast<const void*>(newest + 1) == obj && newest->kind == kind;
}
// True when obj came from vq_alloc with this kind and is still live;
// otherwise false with errno EINVAL.  The object a call is given is mostly
// the one made last: that one is known without a call.
inline bool vq_is(const void* obj, vq_kind kind) {
    return vq_is_newest(obj, kind) || vq_is_older(obj, kind);
}

// A text of len characters plus terminator, copied from src.
char* vq_text(const char* src, size_t len);

// The Linux name of cap, or null when it has none.
const char* vq_name(cap_value_t cap);
// The capability text[0..len) names or numbers, as cap_from_name reads it,
// when it is 0 to 63.
bool vq_parse_cap(const char* text, size_t len, cap_value_t* cap);
// Why text[0..len) is no capability to vq_parse_cap: CAP_TEXT_EMPTY_NAME,
// CAP_TEXT_NUMBER (digits only) or CAP_TEXT_NAME.
cap_text_fault_t vq_cap_fault(const char* text, size_t len);

// The readers behind cap_from_text and cap_iab_from_text and
// cap_find_text_fault: when a text departs from the grammar, null with
// EINVAL and, when fault is not null, the kind and bytes of the first
// departure recorded there (at and length only).
cap_t vq_set_from_text(const char* text, cap_text_fault* fault);
cap_iab_t vq_iab_from_text(const char* text, cap_text_fault* fault);
// Records kind and the bytes [at, at + length) of text in fault, when there
// is one; false, for a reader to return.
bool vq_fault(cap_text_fault* fault, cap_text_fault_t kind, const char* text, const char* at,
              size_t length);

// Bits 0 .. max-1.
inline uint64_t vq_low_mask(int max) {
    return max >= 64 ? ~uint64_t{0} : (uint64_t{1} << (max < 0 ? 0 : max)) - 1;
}

// A bounded text under construction, kept on the caller's stack; overflow
// marks it failed.
struct vq_buf {
    char data[4096];
    size_t len = 0;
    bool overflow = false;
};
void vq_put(vq_buf* buf, const char* text);
void vq_put_number(vq_buf* buf, int value);     // decimal
void vq_put_cap(vq_buf* buf, cap_value_t cap);  // name, or decimal number
// The finished text as a library allocation, or null (ENOMEM on overflow).
char* vq_finish(const vq_buf* buf);

// The calling thread's three flags as 64-bit masks, straight from the kernel.
struct vq_caps {
    uint64_t eff;
    uint64_t prm;
    uint64_t inh;
};
int vq_capget(vq_caps* caps);
int vq_capset(const vq_caps* caps);

// True when every bit of mask is a capability the running kernel has;
// otherwise false with errno EINVAL, or with cap_max_bits' errno when the
// count cannot be learned.  The kernel drops unknown bits without
// an error, so a caller would believe it holds a capability that does not
// exist.
bool vq_known_to_kernel(uint64_t mask);

// Raises cap in the effective flag when it is permitted but not effective.
// *saved receives the effective flag as it was, for vq_restore_effective.
int vq_raise_effective(cap_value_t cap, uint64_t* saved);
// Puts the effective flag back to saved, limited to what is still permitted.
// Keeps errno unchanged on success.
int vq_restore_effective(uint64_t saved);

inline uint64_t vq_bit(int cap) { return uint64_t{1} << cap; }

#endif
