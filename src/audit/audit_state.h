// What the audit reads of a process, and what it finds in it.
#ifndef KELRUN_AUDIT_AUDIT_STATE_H
#define KELRUN_AUDIT_AUDIT_STATE_H

#include <stdint.h>
#include <sys/types.h>

#include "exec_rules.h"
#include "grades.h"
#include "snapshot.h"

struct AuditState {
    Snapshot shot;
    uid_t fs_uid;
    gid_t fs_gid;
    bool bounding_read;   // every capability of the kernel's count was read
    int initial_userns;   // 1 the initial user namespace, 0 another, -1 unknown
    int maps_root;        // 1 it maps the parent's uid 0, 0 it does not, -1 unknown
    int seccomp_mode;     // 0 off, 1 strict, 2 filter, -1 unknown
    int seccomp_filters;  // -1 unknown
    // What an unread ambient vector may hold, and a program started next
    // would keep: the capabilities both permitted and inheritable (every
    // one when the sets are unread too); 0 when the vector was read.
    uint64_t ambient_hidden;
    // The program a preview named could not be read whole: it may start,
    // and with more, than predicted.
    bool start_unread;
    // Another process's state: the maps of its user namespace, by which its
    // ids are judged (null: this process's own); whether its ids were
    // taken from this namespace's view into its own (translated), and
    // whether one had no id there; its root directory, in which the files
    // are looked up (-1 unread).
    const IdMap* uid_map;
    const IdMap* gid_map;
    bool translated;
    bool uid_unmapped, gid_unmapped;
    int root;
};

// The state of this process now; release_snapshot(state.shot) frees it.
void read_audit_state(AuditState& state);
// The state of process pid, read into process, which must outlive state,
// or the end of the run with what kept it unread.  What the kernel does
// not show of another process stays unread (securebits, keep-caps).
// release_subject_state frees it.
void read_subject_audit_state(pid_t pid, AuditState& state, ProcessState& process);
void release_subject_state(AuditState& state);

// The state a program starts with, from the state before and the exec
// rules' outcome: what exec leaves alone (no-new-privs, seccomp, the user
// namespace, the groups) is the state's; the file ids follow the
// effective ones, and keep-caps is cleared.
AuditState started_state(const AuditState& before, const ExecOutcome& outcome);

struct Finding {
    Severity severity;
    const char* id;
    char keys[768];  // " key=value" each; names as the library writes them
};

struct Findings {
    int count;
    Finding list[160];
};

// Everything the audit finds in state, the worst first; predicted: a state
// a program would start with, not this process's own, of which only the
// files' modes can tell what a group reaches.
void find_exposures(const AuditState& state, bool predicted, Findings& found);

// The JSON lines of "--audit" and "--preview=", beside their text in
// audit.cpp: a finding; the summary (worst "none" when nothing was found,
// counts by severity); a start the kernel would refuse (error its number,
// message its text, bounding: the bounding vector refuses the file's
// capabilities); and what a program starts with.
void json_finding(const Finding& f);
void json_summary(const char* worst, const int* counts);
void json_preview_refused(const char* path, int error, const char* message, bool bounding);
void json_preview(const char* path, const ExecState& before, const ExecOutcome& next);

#endif
