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
    int count = -1;
    return read_own_status_number("Seccomp_filters", &count) && count >= 0 ? count : -1;
}

// Whether every capability the kernel has was read: the snapshot stops at
// the first refused probe, which may be a filter's refusal, not the end.
bool bounding_complete(const Snapshot& shot) {
    const int count = cap_max_bits();
    if (count <= 0 || count > 64) return false;
    const uint64_t all = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    return shot.known == all;
}

// An id as another user namespace has it, from this one's view of it
// through that namespace's map, which then reads relative to this one;
// false when the map has none for it, as for credentials that namespace
// does not map.
bool inside_id(const IdMap& map, unsigned outside, unsigned* inside) {
    const int64_t id = id_map_inside(map, outside);
    if (id < 0) return false;
    *inside = static_cast<unsigned>(id);
    return true;
}

// The ids of a process in another user namespace than this one, each
// taken into its own namespace; one it does not map stands as the
// kernel's default overflow id and is named unmapped.
void translate_ids(AuditState& state, const ProcessState& process) {
    constexpr unsigned overflow = 65534;
    Snapshot& s = state.shot;
    bool uid_lost = false, gid_lost = false;
    auto take = [](const IdMap& map, unsigned& id, bool& lost) {
        if (!inside_id(map, id, &id)) {
            id = overflow;
            lost = true;
        }
    };
    for (int n = 0; n < 3; ++n) {
        take(process.uid_map, s.uid[n], uid_lost);
        take(process.gid_map, s.gid[n], gid_lost);
    }
    take(process.uid_map, state.fs_uid, uid_lost);
    take(process.gid_map, state.fs_gid, gid_lost);
    for (int n = 0; n < s.group_count; ++n) take(process.gid_map, s.groups[n], gid_lost);
    state.translated = true;
    state.uid_unmapped = uid_lost;
    state.gid_unmapped = gid_lost;
}

}  // namespace

void read_subject_audit_state(pid_t pid, AuditState& state, ProcessState& process) {
    state = AuditState{};
    process = ProcessState{};
    process.audit_facts = true;
    take_process_snapshot(pid, state.shot, &process);
    state.fs_uid = process.fsuid;
    state.fs_gid = process.fsgid;
    // The status file shows the whole vector, ambient included.
    state.bounding_read = bounding_complete(state.shot);
    state.uid_map = &process.uid_map;
    state.gid_map = &process.gid_map;
    state.root = process.root;
    // Ids this namespace reads of another one are taken into that one
    // through its maps; without them they cannot be placed, and count as
    // unmapped.  Unless the namespace is known to be this one's or another,
    // its grades stay at the worst.
    const bool maps_read = process.uid_map.ranges >= 0 && process.gid_map.ranges >= 0;
    if (process.same_userns == 0 && maps_read) translate_ids(state, process);
    if (process.same_userns == 0 && !maps_read) state.uid_unmapped = state.gid_unmapped = true;
    const bool known = process.same_userns >= 0;
    state.initial_userns = known ? id_map_initial(process.uid_map) : -1;
    state.maps_root = known ? id_map_maps_root(process.uid_map) : -1;
    state.seccomp_mode = process.seccomp;
    state.seccomp_filters = process.seccomp == 0 ? 0 : process.seccomp_filters;
}

void release_subject_state(AuditState& state) {
    release_snapshot(state.shot);
    if (state.root >= 0) close(state.root);
    state.root = -1;
}

void read_audit_state(AuditState& state) {
    state = AuditState{};
    take_snapshot(state.shot);
    state.root = -1;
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
