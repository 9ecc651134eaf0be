// A bounded text under construction, built in the caller's stack frame and
// copied into a library allocation when it is finished.
#include <errno.h>
#include <string.h>

#include "velquor_internal.h"

void vq_put(vq_buf* buf, const char* text) {
    const size_t n = strlen(text);
    if (buf->overflow || n >= sizeof buf->data - buf->len) {
        buf->overflow = true;
        return;
    }
    memcpy(buf->data + buf->len, text, n);
    buf->len += n;
    buf->data[buf->len] = '\0';
}

void vq_put_number(vq_buf* buf, int value) {
    // Its digits, written here: snprintf would cost more than the whole
    // rest of a text with a few numbered capabilities in it.
    char number[16];
    char* p = number + sizeof number;
    *--p = '\0';
    unsigned rest = value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        *--p = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) *--p = '-';
    vq_put(buf, p);
}

void vq_put_cap(vq_buf* buf, cap_value_t cap) {
    const char* name = vq_name(cap);
    if (name != nullptr)
        vq_put(buf, name);
    else
        vq_put_number(buf, cap);
}

char* vq_finish(const vq_buf* buf) {
    if (buf->overflow) {
        errno = ENOMEM;
        return nullptr;
    }
    return vq_text(buf->data, buf->len);
}
