// "--current" and "--print": read-only reports of the process's privilege
// state on standard output.
#include <errno.h>
#include <linux/securebits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "base.h"
#include "caplib.h"
#include "group_names.h"
#include "report.h"

namespace {

const char* user_name(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry ? entry->pw_name : unnamed;
}

const char* yes_no(int bits, int mask) { return (bits & mask) ? "yes" : "no"; }
const char* locked(int bits, int mask) { return (bits & mask) ? "locked" : "unlocked"; }

void print_securebits() {
    const int bits = cap_get_secbits();
    if (bits < 0) {
        puts("[Securebits ABI not supported]");
        const int keep = prctl(PR_GET_KEEPCAPS);
        if (keep < 0)
            puts("[Keepcaps ABI not supported]");
        else
            printf(" prctl-keep-caps: %s (locking not supported)\n", keep ? "yes" : "no");
        return;
    }
    const unsigned long value = static_cast<unsigned long>(bits);
    char digits[33];
    unsigned count = 0;
    for (unsigned long rest = value; rest != 0 || count == 0; rest >>= 1) ++count;
    for (unsigned i = 0; i < count; ++i) digits[i] = (value >> (count - 1 - i)) & 1 ? '1' : '0';
    digits[count] = '\0';
    const int no_new_privs = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
    printf("Securebits: 0%lo/0x%lx/%u'b%s (no-new-privs=%d)\n", value, value, count, digits,
           no_new_privs);
    printf(" secure-noroot: %s (%s)\n", yes_no(bits, SECBIT_NOROOT),
           locked(bits, SECBIT_NOROOT_LOCKED));
    printf(" secure-no-suid-fixup: %s (%s)\n", yes_no(bits, SECBIT_NO_SETUID_FIXUP),
           locked(bits, SECBIT_NO_SETUID_FIXUP_LOCKED));
    printf(" secure-keep-caps: %s (%s)\n", yes_no(bits, SECBIT_KEEP_CAPS),
           locked(bits, SECBIT_KEEP_CAPS_LOCKED));
    if (cap_get_ambient(0) >= 0)
        printf(" secure-no-ambient-raise: %s (%s)\n", yes_no(bits, SECBIT_NO_CAP_AMBIENT_RAISE),
               locked(bits, SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED));
}

void print_ids() {
    // getpwuid() answers every call in the same static record, so the
    // first name is copied before the second lookup overwrites it.
    const uid_t uid = getuid(), euid = geteuid();
    char* real_name = strdup(user_name(uid));
    const char* effective_name = user_name(euid);
    printf("uid=%u(%s) euid=%u(%s)\n", uid, real_name ? real_name : "???", euid, effective_name);
    free(real_name);
    const gid_t gid = getgid();
    printf("gid=%u(%s)\n", gid, group_name(gid));
}

// The supplementary groups, as many as the kernel holds: the list is sized
// by asking first and asked again should it have grown in between.
void print_groups() {
    fputs("groups=", stdout);
    gid_t* list = nullptr;
    int count = 0;
    for (;;) {
        const int room = getgroups(0, nullptr);
        if (room <= 0) break;
        gid_t* grown =
            static_cast<gid_t*>(realloc(list, sizeof(gid_t) * static_cast<size_t>(room)));
        if (!grown) break;
        list = grown;
        count = getgroups(room, list);
        if (count >= 0 || errno != EINVAL) break;
    }
    print_named_groups(list, count > 0 ? static_cast<size_t>(count) : 0);
    putchar('\n');
    free(list);
}

}  // namespace

void print_current() {
    cap_set_ptr set(report_proc_caps());
    cap_text_ptr text(cap_to_text(set.get(), nullptr));
    // A report that cannot say what the process holds must not look complete.
    if (!text) fail_perror("failed to obtain text for capabilities");
    printf("Current: %s\n", text.get());
}

void print_iab() {
    cap_iab_ptr iab(cap_iab_get_proc());
    if (!iab) fail_perror("failed to get IAB for process");
    cap_text_ptr text(cap_iab_to_text(iab.get()));
    if (!text) fail_perror("failed to obtain text for IAB");
    printf("Current IAB: %s\n", text.get());
}

void list_vector(const char* label, int (*probe)(cap_value_t)) {
    printf("%s set =", label);
    const char* separator = "";
    cap_value_t cap = 0;
    for (;; ++cap) {
        const int raised = probe(cap);
        if (raised < 0) break;
        if (raised == 0) continue;
        cap_text_ptr name(cap_to_name(cap));
        if (name)
            printf("%s%s", separator, name.get());
        else
            printf("%s%u", separator, static_cast<unsigned>(cap));
        separator = ",";
    }
    fputs(cap == 0 ? " <unsupported>\n" : "\n", stdout);
}

void cmd_current(RunState&, const Arg&) {
    print_current();
    print_iab();
}

void cmd_print(RunState&, const Arg&) {
    print_current();
    list_vector("Bounding", cap_get_bound);
    list_vector("Ambient", cap_get_ambient);
    print_iab();
    print_securebits();
    print_ids();
    print_groups();
    const cap_mode_t mode = cap_get_mode();
    printf("Guessed mode: %s (%d)\n", cap_mode_name(mode), static_cast<int>(mode));
}
