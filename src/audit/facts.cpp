// The facts the audit needs beyond the trace's snapshot: the file ids, the
// seccomp mode and filter count, and whether this is the initial user
// namespace.  The ids and the mode come from the kernel's calls, which
// work after a root change as well; only the filter count needs
// /proc/self/status, which a new root may lack.
#include <linux/seccomp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "audit_state.h"
#include "caplib.h"

namespace {

// The number after "Seccomp_filters:" in /proc/self/status; -1 when the
// file or the field cannot be read.
int read_seccomp_filters() {
    char text[8192];
    if (read_small_file("/proc/self/status", text, sizeof text) < 0) return -1;
    const char* field = strstr(text, "\nSeccomp_filters:");
    if (!field) return -1;
    char* end = nullptr;
    const long count = strtol(field + 17, &end, 10);
    return end != field + 17 && count >= 0 ? static_cast<int>(count) : -1;
}

// Whether every capability the kernel has was read: the snapshot stops at
// the first refused probe, which may be a filter's refusal, not the end.
bool bounding_complete(const Snapshot& shot) {
    const int count = cap_max_bits();
    if (count <= 0 || count > 64) return false;
    const uint64_t all = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    return shot.known == all;
}

}  // namespace

void read_audit_state(AuditState& state) {
    state = AuditState{};
    take_snapshot(state.shot);
    // An id the kernel refuses leaves the file id as it is and answers it.
    state.fs_uid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    state.fs_gid = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
    state.bounding_read = bounding_complete(state.shot);
    const Snapshot& shot = state.shot;
    if (!shot.ambient_read)
        state.ambient_hidden = shot.caps_read ? shot.permitted & shot.inheritable : ~uint64_t{0};
    state.initial_userns = user_namespace_initial();
    state.maps_root = user_namespace_maps_root();
    state.seccomp_mode = prctl(PR_GET_SECCOMP, 0, 0, 0, 0);
    state.seccomp_filters = state.seccomp_mode == 0 ? 0 : read_seccomp_filters();
}

AuditState started_state(const AuditState& before, const ExecOutcome& outcome) {
    AuditState after = before;
    const ExecState& s = outcome.state;
    Snapshot& shot = after.shot;
    shot.effective = s.effective;
    shot.permitted = s.permitted;
    shot.inheritable = s.inheritable;
    shot.bounding = s.bounding;
    shot.ambient = s.ambient;
    if (shot.securebits >= 0) shot.securebits = static_cast<int>(s.securebits);
    if (shot.keep_caps >= 0) shot.keep_caps = 0;
    memcpy(shot.uid, s.uid, sizeof shot.uid);
    memcpy(shot.gid, s.gid, sizeof shot.gid);
    after.fs_uid = s.uid[1];
    after.fs_gid = s.gid[1];
    return after;
}
