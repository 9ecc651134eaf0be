// What the audit finds in a state, each finding graded by the route it
// gives towards full root.  A fact that could not be read is a finding of
// its own, graded as the worst it could hide, and the findings that need
// it are judged as if it were the worst case.
#include <errno.h>
#include <fcntl.h>
#include <linux/securebits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "audit_state.h"
#include "caplib.h"

namespace {

constexpr Severity critical = Severity::critical, high = Severity::high, medium = Severity::medium,
                   low = Severity::low, info = Severity::info;

// The list has room for every capability, every file of the list and each
// other finding once; past that the last entry is written over.
Finding& add(Findings& found, Severity severity, const char* id) {
    constexpr int room = sizeof found.list / sizeof found.list[0];
    Finding& f = found.list[found.count < room ? found.count++ : room - 1];
    f.severity = severity;
    f.id = id;
    f.keys[0] = '\0';
    return f;
}

void put(Finding& f, const char* key, const char* value) {
    const size_t used = strlen(f.keys);
    snprintf(f.keys + used, sizeof f.keys - used, " %s=%s", key, value);
}

void put_number(Finding& f, const char* key, unsigned long value) {
    char digits[24];
    snprintf(digits, sizeof digits, "%lu", value);
    put(f, key, digits);
}

// Comma-joined names of mask, "none" when empty.
void put_caps(Finding& f, const char* key, uint64_t mask) {
    char text[sizeof f.keys] = "";
    size_t used = 0;
    for (int cap = 0; cap < 64; ++cap) {
        if (!(mask & cap_bit(cap))) continue;
        CapDigits digits;
        used += static_cast<size_t>(snprintf(text + used, sizeof text - used, "%s%s",
                                             used ? "," : "", cap_label(cap, digits)));
        if (used >= sizeof text) break;
    }
    put(f, key, used ? text : "none");
}

// Severity in another user namespace than the initial one: its root and
// its capabilities reach only what that namespace owns, which is the
// parent's root's files as well once it maps that root's uid.
Severity in_namespace(const AuditState& state, Severity severity) {
    return state.initial_userns == 0 && state.maps_root == 0 ? lowered(severity, 2, low) : severity;
}

void put_namespace(const AuditState& state, Finding& f) {
    if (state.initial_userns == 0) put(f, "ns", "child");
}

void unobservable(Findings& found, Severity hides, const char* fact) {
    put(add(found, hides, "unobservable"), "fact", fact);
}

// The worst grade of the capabilities of mask, each with its partner
// where mask holds that too.
Severity worst_grade(uint64_t mask) {
    Severity worst = info;
    for (int cap = 0; cap < 64; ++cap) {
        if (!(mask & cap_bit(cap))) continue;
        const CapGrade& grade = cap_grade(cap);
        const bool partnered = grade.partner >= 0 && (mask & cap_bit(grade.partner));
        const Severity severity = partnered ? grade.with_partner : grade.severity;
        if (severity > worst) worst = severity;
    }
    return worst;
}

void find_unobservable(const AuditState& state, Findings& found) {
    const Snapshot& s = state.shot;
    if (!s.caps_read) unobservable(found, critical, "capability-sets");
    if (!state.bounding_read) unobservable(found, critical, "bounding-vector");
    if (state.ambient_hidden)
        unobservable(found, worst_grade(state.ambient_hidden), "ambient-vector");
    if (state.start_unread) unobservable(found, critical, "program-file");
    // The findings that need the securebits and keep-caps take them at
    // their worst (no bit set, keep-caps on); what that leaves hidden is a
    // kept set across a change of uid (no-suid-fixup), which needs a
    // capability to keep.
    const Severity kept = s.permitted | s.ambient ? medium : info;
    if (s.securebits < 0) unobservable(found, kept, "securebits");
    if (s.keep_caps < 0) unobservable(found, kept, "keep-caps");
    if (s.no_new_privs < 0) unobservable(found, critical, "no-new-privs");
    if (s.group_count < 0) unobservable(found, critical, "groups");
    if (state.initial_userns < 0) unobservable(found, info, "user-namespace");
    if (state.seccomp_mode < 0) unobservable(found, low, "seccomp");
    if (state.seccomp_mode > 0 && state.seccomp_filters < 0)
        unobservable(found, info, "seccomp-filters");
}

// The namespace's answers for the state's process: this one's own, or
// those of another's maps.
bool id_unmapped(const AuditState& state, bool uid, unsigned id) {
    const IdMap* map = uid ? state.uid_map : state.gid_map;
    if (map) return id_map_unmapped(*map, uid, id);
    return uid ? uid_unmapped(id) : gid_unmapped(id);
}

bool id_outside_zero(const AuditState& state, bool uid, unsigned id) {
    const IdMap* map = uid ? state.uid_map : state.gid_map;
    if (map) return id_map_outside_zero(*map, id);
    return uid ? uid_outside_zero(id) : gid_outside_zero(id);
}

// Which of the four ids (real, effective, saved, file) are 0, here or,
// through the namespace's map, outside.
bool put_zero_ids(Finding& f, const AuditState& state, bool uid) {
    static const char* const names[] = {"real", "effective", "saved", "fs"};
    const unsigned* ids = uid ? state.shot.uid : state.shot.gid;
    const unsigned all[] = {ids[0], ids[1], ids[2], uid ? state.fs_uid : state.fs_gid};
    char text[64] = "";
    for (int n = 0; n < 4; ++n)
        if (all[n] == 0 || id_outside_zero(state, uid, all[n])) {
            if (text[0]) strcat(text, ",");
            strcat(text, names[n]);
        }
    if (!text[0]) return false;
    put(f, "ids", text);
    return true;
}

// An id the user namespace does not map is the overflow id inside and
// the process's own credentials outside, which nothing here can read: root
// outside owns root's files whatever this namespace says.
void find_unmapped_ids(const AuditState& state, Findings& found) {
    const Snapshot& s = state.shot;
    bool uid = state.uid_unmapped || id_unmapped(state, true, state.fs_uid);
    bool gid = state.gid_unmapped || id_unmapped(state, false, state.fs_gid);
    for (int n = 0; n < 3; ++n) {
        uid = uid || id_unmapped(state, true, s.uid[n]);
        gid = gid || id_unmapped(state, false, s.gid[n]);
    }
    for (int n = 0; n < s.group_count; ++n) gid = gid || id_unmapped(state, false, s.groups[n]);
    if (uid) unobservable(found, critical, "unmapped-uid");
    if (gid) unobservable(found, high, "unmapped-gid");
}

void find_root_ids(const AuditState& state, Findings& found) {
    Finding probe{};
    if (put_zero_ids(probe, state, true)) {
        Finding& f = add(found, in_namespace(state, critical), "uid-zero");
        memcpy(f.keys, probe.keys, sizeof f.keys);
        put_namespace(state, f);
    }
    probe.keys[0] = '\0';
    if (put_zero_ids(probe, state, false)) {
        Finding& f = add(found, in_namespace(state, high), "gid-zero");
        memcpy(f.keys, probe.keys, sizeof f.keys);
        put_namespace(state, f);
    }
}

// An unread securebits word or no-new-privs counts as the kernel's
// default: the worst case.
bool no_new_privs_off(const Snapshot& s) { return s.no_new_privs != 1; }
int securebits_of(const Snapshot& s) { return s.securebits < 0 ? 0 : s.securebits; }

void find_root_regained(const AuditState& state, Findings& found) {
    const Snapshot& s = state.shot;
    const uint64_t gained = s.bounding | s.inheritable;
    if ((s.uid[0] != 0 && s.uid[1] != 0) || (securebits_of(s) & SECBIT_NOROOT) ||
        !no_new_privs_off(s) || gained == 0)
        return;
    Finding& f = add(found, in_namespace(state, critical), "root-regained-on-exec");
    put_caps(f, "caps", gained);
    put_namespace(state, f);
}

void put_where(Finding& f, const Snapshot& s, uint64_t bit, bool latent) {
    char text[32] = "";
    const struct {
        uint64_t mask;
        const char* name;
    } flags[] = {{s.effective, "e"}, {s.permitted, "p"}, {s.inheritable, "i"}, {s.ambient, "a"}};
    for (const auto& flag : flags)
        if (flag.mask & bit) {
            if (text[0]) strcat(text, ",");
            strcat(text, flag.name);
        }
    if (latent) strcat(text, text[0] ? ",latent" : "latent");
    put(f, "held", text);
}

// A capability permitted is held; one only in the bounding vector is
// latent while no-new-privs is off, for a set-id or file-capability program
// can raise it, and graded a step lower and at most medium.
void find_caps(const AuditState& state, Findings& found) {
    const Snapshot& s = state.shot;
    const uint64_t held = s.permitted | s.effective | s.ambient;
    const uint64_t latent = no_new_privs_off(s) ? s.bounding & ~held : 0;
    for (int cap = 0; cap < 64; ++cap) {
        const uint64_t bit = cap_bit(cap);
        if (!((held | latent) & bit)) continue;
        const CapGrade& grade = cap_grade(cap);
        const bool partnered = grade.partner >= 0 && ((held | latent) & cap_bit(grade.partner));
        Severity severity = partnered ? grade.with_partner : grade.severity;
        if (latent & bit) {
            severity = lowered(severity, 1, low);
            if (severity > medium) severity = medium;
        }
        Finding& f = add(found, in_namespace(state, severity), "cap");
        CapDigits digits;
        put(f, "name", cap_label(cap, digits));
        put_where(f, s, bit, latent & bit);
        put(f, "route", grade.route);
        if (partnered) put(f, "with", cap_label(grade.partner, digits));
        put_namespace(state, f);
    }
}

void put_locked(Finding& f, int bits, int lock) { put(f, "locked", bits & lock ? "yes" : "no"); }

// What survives the next change of the user ids away from 0.
void find_survivors(const AuditState& state, Findings& found) {
    const Snapshot& s = state.shot;
    const int bits = securebits_of(s);
    const uint64_t caps = s.permitted | s.ambient;
    if (caps == 0) return;
    if (s.keep_caps != 0 || (bits & SECBIT_KEEP_CAPS)) {
        Finding& f = add(found, medium, "keep-caps");
        put_caps(f, "caps", s.permitted);
        put_locked(f, bits, SECBIT_KEEP_CAPS_LOCKED);
    }
    if (bits & SECBIT_NO_SETUID_FIXUP) {
        Finding& f = add(found, medium, "no-suid-fixup");
        put_caps(f, "caps", caps);
        put_locked(f, bits, SECBIT_NO_SETUID_FIXUP_LOCKED);
    }
}

// Each base securebit whose lock is clear can still be changed, by a
// process that holds cap_setpcap.
void find_unlocked(const AuditState& state, Findings& found) {
    const Snapshot& s = state.shot;
    const int bits = securebits_of(s);
    char names[128] = "";
    for (int bit = 0; bit < 8; bit += 2)
        if (!(bits & (1 << (bit + 1)))) {
            if (names[0]) strcat(names, ",");
            strcat(names, securebit_name(bit));
        }
    if (!names[0]) return;
    const bool can_change = s.permitted & cap_bit(kelrun_cap_setpcap);
    put(add(found, can_change ? low : info, "securebits-unlocked"), "bits", names);
}

void find_flags(const AuditState& state, Findings& found) {
    const Snapshot& s = state.shot;
    if (no_new_privs_off(s)) add(found, medium, "no-new-privs-off");
    const uint64_t beyond = s.inheritable & ~s.ambient;
    if (beyond) put_caps(add(found, medium, "inheritable-beyond-ambient"), "caps", beyond);
    if (state.seccomp_mode == 0) put(add(found, low, "seccomp"), "mode", "off");
    if (state.seccomp_mode == 1) put(add(found, info, "seccomp"), "mode", "strict");
    if (state.seccomp_mode == 2) {
        Finding& f = add(found, info, "seccomp");
        put(f, "mode", "filter");
        if (state.seccomp_filters >= 0) put_number(f, "filters", state.seccomp_filters);
    }
    if (state.initial_userns >= 0)
        put(add(found, info, "user-namespace"), "initial", state.initial_userns ? "yes" : "no");
}

// Files whose group gives root or its secrets, and the access that does.
struct GroupFile {
    const char* path;
    int access;  // R_OK or W_OK
    Severity severity;
};
constexpr GroupFile group_files[] = {
    {"/etc/shadow", R_OK, high},
    {"/etc/gshadow", R_OK, high},
    {"/etc/shadow", W_OK, critical},
    {"/etc/passwd", W_OK, critical},
    {"/etc/group", W_OK, critical},
    {"/etc/sudoers", W_OK, critical},
    {"/etc/sudoers.d", W_OK, critical},
    {"/run/docker.sock", W_OK, critical},
    {"/var/run/docker.sock", W_OK, critical},
    {"/run/containerd/containerd.sock", W_OK, critical},
    {"/run/podman/podman.sock", W_OK, critical},
    {"/run/crio/crio.sock", W_OK, critical},
    {"/dev/sda", R_OK, critical},
    {"/dev/vda", R_OK, critical},
    {"/dev/nvme0n1", R_OK, critical},
    {"/dev/mem", R_OK, critical},
    {"/dev/kmem", R_OK, critical},
    {"/dev/port", R_OK, critical},
};

bool holds_group(const Snapshot& s, gid_t gid) {
    if (gid == s.gid[1]) return true;
    for (int n = 0; n < s.group_count; ++n)
        if (s.groups[n] == gid) return true;
    return false;
}

// The kernel's own answer for the effective ids: ACLs, read-only mounts
// and security modules included.  0 granted, else the error.
int kernel_grants(const char* path, int access) {
#ifdef SYS_faccessat2
    if (syscall(SYS_faccessat2, AT_FDCWD, path, access, AT_EACCESS) == 0) return 0;
    return errno;
#else
    (void)path;
    (void)access;
    return ENOSYS;
#endif
}

// The file at path as another process finds it: under its root, whose
// absolute links stay inside it.  A kernel without openat2 (or an emulator
// that lacks it) looks under that root only when it is this process's
// own, where such a link leads to the same file; this one's root is asked
// of /proc, since an emulator may send "/" itself somewhere else.  0, or
// the error (EACCES when nothing can tell).
int stat_in_root(int root, const char* path, struct stat* found_info) {
#ifdef SYS_openat2
    struct {
        uint64_t flags, mode, resolve;
    } how = {O_PATH | O_CLOEXEC, 0, 0x10 | 0x02};  // RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS
    const int fd = static_cast<int>(syscall(SYS_openat2, root, path, &how, sizeof how));
    if (fd >= 0) {
        const int answer = fstat(fd, found_info) == 0 ? 0 : errno;
        close(fd);
        return answer;
    }
    if (errno != ENOSYS) return errno;
#endif
    struct stat own, theirs;
    if (stat("/proc/self/root", &own) != 0 || fstat(root, &theirs) != 0 ||
        own.st_dev != theirs.st_dev || own.st_ino != theirs.st_ino)
        return EACCES;
    return fstatat(root, path + 1, found_info, 0) == 0 ? 0 : errno;
}

// The file's owner and group as the state's namespace has them; false when
// it does not map the group, which no id of the process can then be.
bool owner_inside(const AuditState& state, const struct stat& file, uid_t* owner, gid_t* group) {
    *owner = file.st_uid;
    *group = file.st_gid;
    if (!state.translated) return true;
    const int64_t uid = id_map_inside(*state.uid_map, file.st_uid);
    const int64_t gid = id_map_inside(*state.gid_map, file.st_gid);
    if (gid < 0) return false;
    *owner = uid < 0 ? static_cast<uid_t>(-1) : static_cast<uid_t>(uid);
    *group = static_cast<gid_t>(gid);
    return true;
}

// predicted: a state that is not this process's, where only the file's
// mode can tell; another process's files are those under its root.
void find_group_files(const AuditState& state, bool predicted, Findings& found) {
    const Snapshot& s = state.shot;
    const bool other = state.uid_map != nullptr;
    if (other && state.root < 0) return unobservable(found, critical, "root-directory");
    for (const GroupFile& file : group_files) {
        struct stat file_info;
        const int error = other ? stat_in_root(state.root, file.path, &file_info)
                          : stat(file.path, &file_info) == 0 ? 0
                                                             : errno;
        if (error != 0) {
            if (error != ENOENT && error != ENOTDIR && (error != EACCES || other))
                unobservable(found, file.severity, file.path);
            continue;
        }
        uid_t owner;
        gid_t group;
        const mode_t group_bit = file.access == R_OK ? S_IRGRP : S_IWGRP;
        if (!owner_inside(state, file_info, &owner, &group) || owner == state.fs_uid ||
            !(file_info.st_mode & group_bit) || !holds_group(s, group))
            continue;
        if (!predicted) {
            const int answer = kernel_grants(file.path, file.access);
            if (answer == EACCES || answer == EROFS || answer == ENOENT) continue;
            if (answer != 0 && answer != ENOSYS) {
                unobservable(found, file.severity, file.path);
                continue;
            }
        }
        Finding& f = add(found, file.severity, "group-file");
        put_number(f, "group", group);
        put(f, "file", file.path);
        put(f, "access", file.access == R_OK ? "read" : "write");
    }
}

// The worst first; the order of finding stays within a severity.
void sort_findings(Findings& found) {
    for (int n = 1; n < found.count; ++n) {
        const Finding moving = found.list[n];
        int at = n;
        for (; at > 0 && found.list[at - 1].severity < moving.severity; --at)
            found.list[at] = found.list[at - 1];
        found.list[at] = moving;
    }
}

}  // namespace

void find_exposures(const AuditState& state, bool predicted, Findings& found) {
    found.count = 0;
    find_unobservable(state, found);
    find_unmapped_ids(state, found);
    find_root_ids(state, found);
    find_root_regained(state, found);
    find_caps(state, found);
    find_survivors(state, found);
    find_unlocked(state, found);
    find_flags(state, found);
    find_group_files(state, predicted, found);
    sort_findings(found);
}
