/* A group service that answers getgrgid and cannot be enumerated, like a
 * directory service configured not to list its groups: it names the ids
 * 7000000 to 7000999 "dir-ID" and offers no setgrent/getgrent. */
#include <errno.h>
#include <grp.h>
#include <nss.h>
#include <stdalign.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum nss_status _nss_kelrunprobe_getgrgid_r(gid_t gid, struct group* result, char* buffer,
                                            size_t size, int* errnop) {
    if (gid < 7000000 || gid >= 7001000) return NSS_STATUS_NOTFOUND;
    /* The member list (empty) first, aligned, then the texts. */
    const size_t skip = (alignof(char*) - (uintptr_t)buffer % alignof(char*)) % alignof(char*);
    if (size < skip + sizeof(char*) + 32) {
        *errnop = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    char** members = (char**)(buffer + skip);
    members[0] = NULL;
    char* text = buffer + skip + sizeof(char*);
    snprintf(text, 32, "dir-%u", (unsigned)gid);
    result->gr_name = text;
    result->gr_passwd = text + strlen(text); /* empty */
    result->gr_gid = gid;
    result->gr_mem = members;
    return NSS_STATUS_SUCCESS;
}
