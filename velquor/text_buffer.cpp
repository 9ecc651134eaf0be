// A bounded text under construction, built in the caller's stack frame and
// copied into a library allocation when it is finished.
#include <errno.h>
#include <stdio.h>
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

void vq_put_cap(vq_buf* buf, cap_value_t cap) {
    const char* name = vq_name(cap);
    if (name != nullptr) {
        vq_put(buf, name);
        return;
    }
    char number[16];
    snprintf(number, sizeof number, "%d", cap);
    vq_put(buf, number);
}

char* vq_finish(const vq_buf* buf) {
    if (buf->overflow) {
        errno = ENOMEM;
        return nullptr;
    }
    return vq_text(buf->data, buf->len);
}
