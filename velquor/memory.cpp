// Every object and text handed out carries a header that cap_free checks, so
// a foreign or already released pointer is refused instead of corrupting
// the heap.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "velquor_internal.h"

namespace {

constexpr uint64_t live_magic = 0x7665'6c71'756f'7221ULL;  // "velquor!"

struct alignas(16) header {
    uint64_t magic;  // live_magic mixed with the header's own address
    uint32_t kind;
    uint32_t reserved;
};

uint64_t magic_for(const header* h) {
    return live_magic ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

const header* header_of(const void* obj) { return static_cast<const header*>(obj) - 1; }

header* header_of(void* obj) { return static_cast<header*>(obj) - 1; }

}  // namespace

void* vq_alloc(vq_kind kind, size_t size) {
    if (size > SIZE_MAX - sizeof(header)) {
        errno = ENOMEM;
        return nullptr;
    }
    header* h = static_cast<header*>(calloc(1, sizeof(header) + size));
    if (h == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    h->magic = magic_for(h);
    h->kind = kind;
    return h + 1;
}

bool vq_is(const void* obj, vq_kind kind) {
    if (obj == nullptr || reinterpret_cast<uintptr_t>(obj) % alignof(header) != 0) {
        errno = EINVAL;
        return false;
    }
    const header* h = header_of(obj);
    if (h->magic != magic_for(h) || h->kind != kind) {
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
    if (reinterpret_cast<uintptr_t>(obj) % alignof(header) != 0) {
        errno = EINVAL;
        return -1;
    }
    header* h = header_of(obj);
    if (h->magic != magic_for(h) || h->kind < VQ_KIND_SET || h->kind > VQ_KIND_TEXT) {
        errno = EINVAL;
        return -1;
    }
    h->magic = 0;
    free(h);
    return 0;
}
