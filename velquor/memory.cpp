// Every object and text handed out is linked into a list of live
// allocations.  cap_free and vq_is look a pointer up in that list by its
// address alone, so a pointer the library did not hand out (or has already
// released) is refused with EINVAL without a byte of the memory it points at,
// or in front of it, ever being read or written.  The list is not locked:
// the library serves one thread, as the tool has.
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "velquor_internal.h"

// Constant-initialised: no static constructor runs for it.
vq_header* vq_live = nullptr;

namespace {

using header = vq_header;

// A few released blocks, kept for the next objects or texts that fit in
// them (linked by next, the last released first).  The tool makes and
// releases objects one after another (a report makes four, a drop holds two
// at once), and musl's allocator hands back the group of blocks a block
// came from as soon as it empties: the next allocation builds a group
// again, which costs more than the object's own work.
header* spare = nullptr;
size_t spare_count = 0;
constexpr size_t spare_room = 256;
constexpr size_t spare_most = 4;

// A block of size bytes from the C library.  glibc's calloc, which the
// tool calls anyway, saves a dynamic build the binding of malloc at start;
// musl's calloc would only test whether its fresh block is zero.
void* new_block(size_t size) {
#ifdef __GLIBC__
    return calloc(1, size);
#else
    return malloc(size);
#endif
}

// The live allocation whose object starts at obj, or null.
header* find_live(const void* obj) {
    for (header* h = vq_live; h != nullptr; h = h->next)
        if (static_cast<const void*>(h + 1) == obj) return h;
    return nullptr;
}

}  // namespace

void* vq_take(vq_kind kind, size_t size) {
    if (size > SIZE_MAX - sizeof(header)) {
        errno = ENOMEM;
        return nullptr;
    }
    header* h = spare;
    if (h != nullptr && h->room >= size) {
        spare = h->next;
        --spare_count;
    } else {
        h = static_cast<header*>(new_block(sizeof(header) + size));
        if (h == nullptr) {
            errno = ENOMEM;
            return nullptr;
        }
        h->room = size;
    }
    h->prev = nullptr;
    h->kind = kind;
    h->next = vq_live;
    if (vq_live != nullptr) vq_live->prev = h;
    vq_live = h;
    return h + 1;
}

void* vq_alloc(vq_kind kind, size_t size) {
    void* obj = vq_take(kind, size);
    if (obj != nullptr) memset(obj, 0, size);
    return obj;
}

bool vq_is_older(const void* obj, vq_kind kind) {
    const header* h = obj != nullptr ? find_live(obj) : nullptr;
    if (h == nullptr || h->kind != kind) {
        errno = EINVAL;
        return false;
    }
    return true;
}

char* vq_text(const char* src, size_t len) {
    if (len == SIZE_MAX) {
        errno = ENOMEM;
        return nullptr;
    }
    char* text = static_cast<char*>(vq_alloc(VQ_KIND_TEXT, len + 1));
    if (text == nullptr) return nullptr;
    memcpy(text, src, len);
    text[len] = '\0';
    return text;
}

int cap_free(void* obj) {
    if (obj == nullptr) return 0;
    header* h = find_live(obj);
    if (h == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (h->prev != nullptr)
        h->prev->next = h->next;
    else
        vq_live = h->next;
    if (h->next != nullptr) h->next->prev = h->prev;
    if (spare_count < spare_most && h->room <= spare_room) {
        h->next = spare;
        spare = h;
        ++spare_count;
        return 0;
    }
    free(h);
    return 0;
}
