// What execve makes of the credentials, for a file whose facts are known:
// the set-id bits, the file capabilities, root's rules, no-new-privs and
// the ambient vector, in the kernel's order (ptrace and shared file tables
// left aside).
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include "caplib.h"
#include "exec_rules.h"

namespace {

bool in_groups(const ExecState& now, gid_t gid) {
    for (int n = 0; n < now.group_count; ++n)
        if (now.groups[n] == gid) return true;
    return false;
}

// Whether the exec changes the ids in the way the kernel calls set-id.
bool is_set_id(const ExecState& now, uid_t euid, gid_t egid, SetIdRule rule) {
    if (rule == SetIdRule::against_real_ids) return euid != now.uid[0] || egid != now.gid[0];
    return euid != now.uid[1] || (egid != now.gid[1] && !in_groups(now, egid));
}

}  // namespace

SetIdRule running_set_id_rule() {
    struct utsname names;
    if (uname(&names) != 0) return SetIdRule::changed_effective_ids;
    char* rest = nullptr;
    const unsigned long major = strtoul(names.release, &rest, 10);
    const unsigned long minor = *rest == '.' ? strtoul(rest + 1, nullptr, 10) : 0;
    const bool older = major < 6 || (major == 6 && minor < 16);
    return older ? SetIdRule::against_real_ids : SetIdRule::changed_effective_ids;
}

ExecOutcome exec_credentials(const ExecState& now, const ExecFile& file, SetIdRule rule) {
    ExecOutcome next{};
    next.state = now;
    // The set-id bits; set-group-id counts only with group execute
    // permission (without it the bit marks mandatory locking).
    const bool set_uid = file.mode & S_ISUID;
    const bool set_gid = (file.mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP);
    uid_t euid = now.uid[1];
    gid_t egid = now.gid[1];
    // A nosuid mount voids both before no-new-privs is asked.
    next.set_id_voided = file.nosuid && (set_uid || set_gid);
    next.caps_voided = file.nosuid && file.has_caps;
    if (!file.nosuid && (set_uid || set_gid)) {
        if (now.no_new_privs) {
            next.set_id_ignored = true;
        } else {
            if (set_uid) euid = file.owner;
            if (set_gid) egid = file.group;
        }
    }

    // pP' = (pB & fP) | (pI & fI); a capability-dumb program (the
    // effective bit) that would not get all of fP is refused outright.
    const bool has_caps = file.has_caps && !file.nosuid;
    const uint64_t file_permitted = has_caps ? file.caps_permitted & now.known : 0;
    const uint64_t file_inheritable = has_caps ? file.caps_inheritable & now.known : 0;
    bool effective = has_caps && file.caps_effective;
    uint64_t permitted = (now.bounding & file_permitted) | (now.inheritable & file_inheritable);
    if (effective && (file_permitted & ~permitted)) {
        next.error = EPERM;
        next.why = ExecRefusal::file_caps_beyond_bounding;
        return next;
    }

    // Root: unless noroot, a real or effective uid 0 has every file
    // capability, an effective one the effective bit too; but a set-uid-root
    // exec by another real uid keeps to the file's capabilities.
    const bool root_is_privileged = !(now.securebits & SECBIT_NOROOT);
    const bool real_root = now.uid[0] == 0, effective_root = euid == 0;
    if (root_is_privileged && !(has_caps && effective_root && !real_root)) {
        if (effective_root || real_root) permitted = now.bounding | now.inheritable;
        if (effective_root) effective = true;
    }

    // Under no-new-privs a set-id exec or one that would gain capabilities
    // gets no more than it had: the ids fall back to the real ones.
    const bool set_id = is_set_id(now, euid, egid, rule);
    if (now.no_new_privs && (set_id || (permitted & ~now.permitted))) {
        euid = now.uid[0];
        egid = now.gid[0];
        permitted &= now.permitted;
        if (has_caps && !next.set_id_ignored) next.caps_ignored = true;
    }

    ExecState& s = next.state;
    s.uid[1] = s.uid[2] = euid;
    s.gid[1] = s.gid[2] = egid;
    s.ambient = has_caps || set_id ? 0 : now.ambient;
    s.permitted = permitted | s.ambient;
    s.effective = effective ? s.permitted : s.ambient;
    s.securebits = now.securebits & ~static_cast<unsigned>(SECBIT_KEEP_CAPS);
    return next;
}
