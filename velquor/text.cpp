// Text form of capability sets.
#include "velquor_internal.h"

#include <errno.h>

cap_t cap_from_text(const char*) {
    errno = ENOSYS;
    return nullptr;
}

char* cap_to_text(cap_t, ssize_t*) {
    errno = ENOSYS;
    return nullptr;
}
