/* Runs inside an empty root, where there is no /proc: prints what
   /proc/self/status would say of its ids, groups, capabilities and
   no-new-privs, in the same "Field:\tvalue" lines, read from the kernel
   directly, then its arguments and the two variables a user change sets.
   Linked statically, so it needs nothing from the root. */
#define _GNU_SOURCE
#include <grp.h>
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

static unsigned long long vector_mask(int option, int sub) {
    unsigned long long mask = 0;
    for (int cap = 0; cap < 64; ++cap) {
        const int set = sub ? prctl(option, sub, cap, 0, 0) : prctl(option, cap, 0, 0, 0);
        if (set < 0) break; /* past the kernel's highest capability */
        if (set) mask |= 1ULL << cap;
    }
    return mask;
}

int main(int argc, char** argv) {
    uid_t r, e, s;
    gid_t gr, ge, gs;
    getresuid(&r, &e, &s);
    getresgid(&gr, &ge, &gs);
    printf("Uid:\t%u\t%u\t%u\nGid:\t%u\t%u\t%u\nGroups:\t", r, e, s, gr, ge, gs);
    gid_t groups[256];
    const int count = getgroups(256, groups);
    for (int i = 0; i < count; ++i) printf("%u ", groups[i]);

    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {{0, 0, 0}, {0, 0, 0}};
    if (syscall(SYS_capget, &header, data) != 0) return 2;
#define WIDE(field) ((unsigned long long)data[1].field << 32 | data[0].field)
    printf("\nCapInh:\t%016llx\nCapPrm:\t%016llx\nCapEff:\t%016llx\n", WIDE(inheritable),
           WIDE(permitted), WIDE(effective));
    printf("CapBnd:\t%016llx\n", vector_mask(PR_CAPBSET_READ, 0));
    printf("CapAmb:\t%016llx\n", vector_mask(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET));
    printf("NoNewPrivs:\t%d\n", prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0));
    printf("Securebits:\t%d\n", prctl(PR_GET_SECUREBITS, 0, 0, 0, 0));
    for (int i = 1; i < argc; ++i) printf("arg:\t%s\n", argv[i]);
    const char* home = getenv("HOME");
    const char* user = getenv("USER");
    printf("HOME:\t%s\nUSER:\t%s\n", home ? home : "(unset)", user ? user : "(unset)");
    return 0;
}
