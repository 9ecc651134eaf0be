/* floor: what "kelrun --print" costs at the least.
 *
 * Prints the same bytes as "kelrun --print" through the same kernel
 * interfaces and the same C library lookups, with nothing else: one probe
 * of the bounding and ambient vectors for each capability, one capget, one
 * getgroups, names from a constant table, one write per 64 KiB of output.
 * The benchmark builds it with the C library of the build under test and
 * checks that its output and kelrun's are the same bytes before it counts
 * either.  Groups are named by getgrgid when there are few (three with
 * glibc, one elsewhere, as kelrun chooses) and by one walk of the group
 * database otherwise, with no lookup after it: the fewest calls that name
 * every group where each source lists its groups, which the byte check
 * confirms. */
#define _GNU_SOURCE
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "../velquor/kernel_names.h"

static char out[65536];
static size_t used;

static void flush(void) {
    for (size_t done = 0; done < used;) {
        ssize_t n = write(1, out + done, used - done);
        if (n <= 0) exit(1);
        done += (size_t)n;
    }
    used = 0;
}

/* Inline, so that a constant text is a copy of known length; no text the
 * report holds is longer than the buffer. */
static inline __attribute__((always_inline)) void put_bytes(const char* text, size_t n) {
    if (n > sizeof out - used) flush();
    memcpy(out + used, text, n);
    used += n;
}

static inline __attribute__((always_inline)) void put(const char* text) {
    put_bytes(text, strlen(text));
}

static void put_num(unsigned long v, unsigned base) {
    char d[32];
    char* p = d + sizeof d;
    do *--p = "0123456789abcdef"[v % base];
    while ((v /= base) != 0);
    put_bytes(p, (size_t)(d + sizeof d - p));
}

static void put_int(long v) {
    if (v < 0) put("-");
    put_num(v < 0 ? 0UL - (unsigned long)v : (unsigned long)v, 10);
}

static void put_cap(int c) {
    if (c < VQ_CAP_NAMED)
        put(vq_cap_names[c]);
    else
        put_num((unsigned)c, 10);
}

/* The state, read once. */
static uint64_t eff, prm, inh, bound, amb;
static int max, has_amb, bits, nnp = -2;

static void read_state(void) {
    struct __user_cap_header_struct h = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct d[2] = {{0}};
    if (syscall(SYS_capget, &h, d) != 0) exit(1);
    eff = (uint64_t)d[1].effective << 32 | d[0].effective;
    prm = (uint64_t)d[1].permitted << 32 | d[0].permitted;
    inh = (uint64_t)d[1].inheritable << 32 | d[0].inheritable;
    has_amb = 1;
    for (max = 0; max < 64; ++max) {
        int b = prctl(PR_CAPBSET_READ, (unsigned long)max, 0, 0, 0);
        if (b < 0) break;
        if (b > 0) bound |= 1ULL << max;
        int a =
            has_amb ? prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, (unsigned long)max, 0, 0) : 0;
        if (a < 0) has_amb = 0;
        if (a > 0) amb |= 1ULL << max;
    }
    if (max == 0) has_amb = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, 0UL, 0, 0) >= 0;
    bits = prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
}

/* Bit 0 e, bit 1 i, bit 2 p: the order in which a text lists the flags. */
static int held(int c) { return (int)((eff >> c & 1) | (inh >> c & 1) << 1 | (prm >> c & 1) << 2); }

static void put_flags(char op, int k) {
    char t[5];
    size_t n = 0;
    if (op) t[n++] = op;
    for (int b = 0; b < 3; ++b)
        if (k & 1 << b) t[n++] = "eip"[b];
    put_bytes(t, n);
}

/* The shortest-clause text: the commonest combination first, then one
 * clause for each other combination, in the order of its lowest
 * capability, then the bits past the kernel's last capability. */
static void put_set_text(void) {
    int count[8] = {0}, first[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    for (int c = 0; c < max; ++c)
        if (count[held(c)]++ == 0) first[held(c)] = c;
    int most = 0, base = -1;
    for (int k = 0; k < 8; ++k) most = count[k] > most ? count[k] : most;
    if (count[0] == most) base = 0;
    for (int k = 1; k < 8 && base != 0; ++k)
        if (count[k] == most && (base < 0 || first[k] < first[base])) base = k;
    int high = 0, any = 0;
    for (int c = max; c < 64; ++c) high |= held(c);
    for (int k = 0; k < 8; ++k) any |= k != base && count[k] > 0;
    size_t start = used;
    if (base != 0 || (!any && !high)) put_flags('=', base);
    for (int c = 0; c < max; ++c) {
        int k = held(c);
        if (k == base || first[k] != c) continue;
        if (used != start) put(" ");
        for (int d = c; d < max; ++d) {
            if (held(d) != k) continue;
            if (d != c) put(",");
            put_cap(d);
        }
        if (k & ~base) put_flags('+', k & ~base);
        if (base & ~k) put_flags('-', base & ~k);
    }
    for (int c = max; c < 64; ++c) {
        if (!held(c)) continue;
        if (used != start) put(" ");
        put_num((unsigned)c, 10);
        put_flags('+', held(c));
    }
}

static void put_vector(const char* label, uint64_t mask, int supported) {
    put(label);
    int first = 1;
    for (int c = 0; c < max; ++c) {
        if (!(mask >> c & 1)) continue;
        if (!first) put(",");
        put_cap(c);
        first = 0;
    }
    put(supported ? "\n" : " <unsupported>\n");
}

static void put_iab(void) {
    put("Current IAB: ");
    uint64_t nb = ~bound & (max >= 64 ? ~0ULL : (1ULL << max) - 1);
    int first = 1;
    for (int c = 0; c < 64; ++c) {
        uint64_t bit = 1ULL << c;
        if (!((inh | amb | nb) & bit)) continue;
        if (!first) put(",");
        if (nb & bit) put("!");
        if (amb & bit)
            put("^");
        else if (inh & bit)
            put("%");
        put_cap(c);
        first = 0;
    }
    put("\n");
}

static void put_pair(const char* label, int flag, int lock) {
    put(label);
    put(bits & flag ? "yes (" : "no (");
    put(bits & lock ? "locked)\n" : "unlocked)\n");
}

static void put_securebits(void) {
    if (bits < 0) {
        put("[Securebits ABI not supported]\n");
        int keep = prctl(PR_GET_KEEPCAPS);
        put(keep < 0 ? "[Keepcaps ABI not supported]\n"
            : keep   ? " prctl-keep-caps: yes (locking not supported)\n"
                     : " prctl-keep-caps: no (locking not supported)\n");
        return;
    }
    unsigned long v = (unsigned long)bits;
    char digits[33];
    unsigned n = 0;
    for (unsigned long r = v; r != 0 || n == 0; r >>= 1) ++n;
    for (unsigned i = 0; i < n; ++i) digits[i] = (v >> (n - 1 - i)) & 1 ? '1' : '0';
    nnp = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
    put("Securebits: 0");
    put_num(v, 8);
    put("/0x");
    put_num(v, 16);
    put("/");
    put_num(n, 10);
    put("'b");
    put_bytes(digits, n);
    put(" (no-new-privs=");
    put_int(nnp);
    put(")\n");
    put_pair(" secure-noroot: ", SECBIT_NOROOT, SECBIT_NOROOT_LOCKED);
    put_pair(" secure-no-suid-fixup: ", SECBIT_NO_SETUID_FIXUP, SECBIT_NO_SETUID_FIXUP_LOCKED);
    put_pair(" secure-keep-caps: ", SECBIT_KEEP_CAPS, SECBIT_KEEP_CAPS_LOCKED);
    if (has_amb)
        put_pair(" secure-no-ambient-raise: ", SECBIT_NO_CAP_AMBIENT_RAISE,
                 SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED);
    if (bits & VQ_SECBITS_EXEC) {
        put_pair(" secure-exec-restrict-file: ", SECBIT_EXEC_RESTRICT_FILE,
                 SECBIT_EXEC_RESTRICT_FILE_LOCKED);
        put_pair(" secure-exec-deny-interactive: ", SECBIT_EXEC_DENY_INTERACTIVE,
                 SECBIT_EXEC_DENY_INTERACTIVE_LOCKED);
    }
}

static void put_named(unsigned id, const char* name) {
    put_num(id, 10);
    put("(");
    put(name ? name : "???");
    put(")");
}

static void put_ids(void) {
    uid_t uid, euid, suid;
    getresuid(&uid, &euid, &suid);
    /* The real user's name is written out before a second lookup
     * overwrites it. */
    struct passwd* pw = getpwuid(uid);
    put("uid=");
    put_named(uid, pw ? pw->pw_name : NULL);
    if (euid != uid) pw = getpwuid(euid);
    put(" euid=");
    put_named(euid, pw ? pw->pw_name : NULL);
    gid_t gid = getgid();
    struct group* gr = getgrgid(gid);
    put("\ngid=");
    put_named(gid, gr ? gr->gr_name : NULL);
    put("\n");
}

static gid_t list[65536];
static char* group_names[65536];

static int by_gid(const void* a, const void* b) {
    gid_t x = list[*(const int*)a], y = list[*(const int*)b];
    return x < y ? -1 : x > y;
}

/* Names for the list, in one walk of the database: the ids sorted through
 * an index, and the first entry for an id wins, as getgrgid answers. */
static void name_groups(int n) {
    static int order[65536];
    for (int i = 0; i < n; ++i) order[i] = i;
    qsort(order, (size_t)n, sizeof order[0], by_gid);
    setgrent();
    for (struct group* g; (g = getgrent()) != NULL;) {
        int lo = 0, hi = n;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (list[order[mid]] < g->gr_gid)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (; lo < n && list[order[lo]] == g->gr_gid; ++lo)
            if (!group_names[order[lo]]) group_names[order[lo]] = strdup(g->gr_name);
    }
    endgrent();
}

#ifdef __GLIBC__
#define FEW_GROUPS 3
#else
#define FEW_GROUPS 1
#endif

static void put_groups(void) {
    int n = getgroups(sizeof list / sizeof list[0], list);
    put("groups=");
    if (n > FEW_GROUPS) name_groups(n);
    for (int i = 0; i < n; ++i) {
        if (n <= FEW_GROUPS) {
            struct group* g = getgrgid(list[i]);
            if (g) group_names[i] = g->gr_name;
        }
        if (i) put(",");
        put_named(list[i], group_names[i]);
    }
    put("\n");
}

static const char* mode(void) {
    int amb_empty = max == 0 || (has_amb && amb == 0);
    const unsigned classic = VQ_SECBITS_CLASSIC;
    const unsigned pure = classic & ~(SECBIT_KEEP_CAPS | SECBIT_KEEP_CAPS_LOCKED);
    if (bits < 0) return "MIXED (1)";
    unsigned w = (unsigned)bits;
    if ((w & classic) == (pure | SECBIT_KEEP_CAPS_LOCKED) && eff == 0 && prm == 0 && inh == 0 &&
        nnp == 1 && amb_empty && bound == 0)
        return "NOPRIV (2)";
    if ((w & pure) == pure && amb_empty) return "PURE (3)";
    if ((w & ~(unsigned)SECBIT_KEEP_CAPS) == 0) return "LEGACY (4)";
    return "MIXED (1)";
}

int main(void) {
    read_state();
    put("Current: ");
    put_set_text();
    put("\n");
    put_vector("Bounding set =", bound, max > 0);
    put_vector("Ambient set =", amb, has_amb);
    put_iab();
    put_securebits();
    put_ids();
    put_groups();
    put("Guessed mode: ");
    put(mode());
    put("\n");
    flush();
    return 0;
}
