// The kernel's rules for execve(2): which file a hand-off starts, and what
// a process holds once the kernel has started a program from it
// (capabilities(7), "Transformation of capabilities during execve()";
// credentials(7); execve(2)).  One account of them, for the hand-off and
// for every prediction of a start.
#ifndef KELRUN_EXEC_RULES_EXEC_RULES_H
#define KELRUN_EXEC_RULES_EXEC_RULES_H

#include <stdint.h>
#include <sys/types.h>

// Why a search for a program found none.
enum class SearchFailure {
    none,
    no_path_variable,
    not_found,
    no_memory_for_parts,  // for the copy of PATH
    no_memory_for_path,   // for the path found
};

// The file "==" and "=+" start for argument 0: the name as it is when it
// holds a "/", else the first directory of PATH where this process may
// execute it (access(2)), searched in the root this process has now.  A
// newly allocated path, or null with the reason in failure.
char* find_program_on_path(const char* name, SearchFailure& failure);

// The process before execve.
struct ExecState {
    uint64_t effective, permitted, inheritable;
    uint64_t bounding, ambient;
    uint64_t known;  // every capability the kernel knows
    unsigned securebits;
    bool no_new_privs;
    uid_t uid[3];  // real, effective, saved; the file ids follow the effective
    gid_t gid[3];
    int group_count;
    const gid_t* groups;
};

// What the kernel takes the new credentials from: the program, or for a
// script its interpreter.
struct ExecFile {
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool nosuid;    // its mount voids set-id bits and file capabilities
    bool has_caps;  // file capabilities the kernel honours in this namespace
    bool caps_effective;
    uint64_t caps_permitted, caps_inheritable;
    // Whether it has file capabilities could not be read (a refusal other
    // than "none" or "not supported", a filter's say).
    bool caps_unread;
};

// What counts as a set-id exec (which empties the ambient vector and, under
// no-new-privs, sends the ids back to the real ones).  Kernels before 6.16
// compare the new effective ids with the old real ones; later kernels ask
// whether the effective uid changes, or the effective gid becomes one that
// is neither the old effective gid nor a supplementary group.
enum class SetIdRule { against_real_ids, changed_effective_ids };
SetIdRule running_set_id_rule();

// Why execve would refuse: the file cannot be looked up (error says why:
// ENOENT, ENOTDIR, ...), it is not a regular file (kind says what it is),
// it lies on a noexec mount, these ids may not execute it, a script's "#!"
// line names no interpreter, the interpreters nest too deep, or its file
// capabilities have the effective bit and ask for more than the bounding
// vector and the inheritable set grant (EPERM).
enum class ExecRefusal {
    none,
    lookup,
    not_regular,
    noexec_mount,
    not_executable,
    no_interpreter,
    too_many_interpreters,
    file_caps_beyond_bounding,
};

// What a file that is not a regular file is, for a refusal's reason.
enum class FileKind { other, directory, fifo, character_device, block_device, socket };

// A start with the state the program begins with, or a refusal (error is
// the errno execve fails with, why the rule that refuses it).
struct ExecOutcome {
    int error;
    ExecRefusal why;
    FileKind kind;  // for not_regular
    // The file the refusal concerns when it is a script's interpreter, as
    // the "#!" line names it; empty when it is the program itself.
    char interpreter[257];
    ExecState state;      // groups as before
    bool set_id_ignored;  // no-new-privs made the kernel ignore the set-id bits
    bool caps_ignored;    // no-new-privs took back what the file capabilities gave
    bool set_id_voided;   // the file's nosuid mount voided its set-id bits
    bool caps_voided;     // the file's nosuid mount voided its file capabilities
    // A fact of the file could not be read (its status or its file
    // capabilities, refused as execve never is): the kernel may start it,
    // and give it more, than this outcome says.
    bool file_unread;
};

// The credentials rules alone, for a file whose facts are known.
ExecOutcome exec_credentials(const ExecState& now, const ExecFile& file, SetIdRule rule);

// The whole of it for the program at path as this process would start it
// now: the lookup, execute permission, a script's interpreter, then the
// credentials from the file that gives them.
ExecOutcome predict_exec(const ExecState& now, const char* path);

#endif
