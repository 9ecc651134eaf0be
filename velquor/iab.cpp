// IAB tuples.
#include "velquor_internal.h"

#include <errno.h>

cap_iab_t cap_iab_init(void) { return static_cast<cap_iab_t>(vq_alloc(VQ_KIND_IAB, sizeof(velquor_iab))); }
cap_iab_t cap_iab_get_proc(void) { errno = ENOSYS; return nullptr; }
int cap_iab_set_proc(cap_iab_t) { errno = ENOSYS; return -1; }
char* cap_iab_to_text(cap_iab_t) { errno = ENOSYS; return nullptr; }
cap_iab_t cap_iab_from_text(const char*) { errno = ENOSYS; return nullptr; }
int cap_iab_get_vector(cap_iab_t, cap_iab_vector_t, cap_value_t) { errno = ENOSYS; return -1; }
int cap_iab_set_vector(cap_iab_t, cap_iab_vector_t, cap_value_t, cap_flag_value_t) { errno = ENOSYS; return -1; }
