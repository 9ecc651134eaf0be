// velquor: process capabilities, vectors, securebits, ids and a launcher,
// written directly over capget/capset, prctl, setres[ug]id, setgroups,
// fork and execve.
//
// Conventions: int results are 0 (or a documented non-negative value) on
// success and -1 with errno set on failure; pointer results are null with
// errno set on failure.  The library never prints and never exits.  Every
// object and text it returns is released with cap_free(); mode names and
// the names of cap_static_name are constant and never released.  Calls act
// on the calling thread.
#ifndef VELQUOR_H
#define VELQUOR_H

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct velquor_set* cap_t;
typedef struct velquor_iab* cap_iab_t;
typedef struct velquor_launch* cap_launch_t;
typedef int cap_value_t;

typedef enum { CAP_EFFECTIVE = 0, CAP_PERMITTED = 1, CAP_INHERITABLE = 2 } cap_flag_t;
typedef enum { CAP_CLEAR = 0, CAP_SET = 1 } cap_flag_value_t;

// The three vectors of an IAB tuple.
typedef enum { CAP_IAB_INH = 2, CAP_IAB_AMB = 3, CAP_IAB_BOUND = 4 } cap_iab_vector_t;

typedef enum {
    CAP_MODE_MIXED = 1,
    CAP_MODE_NOPRIV = 2,
    CAP_MODE_PURE = 3,
    CAP_MODE_LEGACY = 4,
} cap_mode_t;

// Memory.
// 0; null is a no-op; -1/EINVAL, untouched, for anything not live: a
// foreign, released or interior pointer.
int cap_free(void* obj);

// Sets.
cap_t cap_init(void);
cap_t cap_dup(cap_t set);
int cap_clear(cap_t set);
int cap_clear_flag(cap_t set, cap_flag_t flag);
int cap_get_flag(cap_t set, cap_value_t cap, cap_flag_t flag, cap_flag_value_t* value);
int cap_set_flag(cap_t set, cap_flag_t flag, int ncap, const cap_value_t* caps,
                 cap_flag_value_t value);
int cap_compare(cap_t a, cap_t b);  // 0 when equal, 1 when different, -1/EINVAL
cap_t cap_get_proc(void);
// -1/EINVAL, nothing applied, for a bit the running kernel does not have.
int cap_set_proc(cap_t set);

// Text form of sets (POSIX.1e grammar; canonical shortest-clause output).
cap_t cap_from_text(const char* text);
char* cap_to_text(cap_t set, ssize_t* length);

// Where a text first departs from the grammar of cap_from_text (iab 0) or
// of cap_iab_from_text (iab non-zero), found by the same reading those
// functions make, for a caller that says why a text was refused.  0 with
// *fault filled: its kind (CAP_TEXT_READS when the text reads), the bytes
// [at, at + length) it concerns, and [part_at, part_at + part_length), the
// clause (white space around it) or IAB entry (commas around it) that holds
// them.  -1 with errno when the text cannot be read for another reason (a
// null argument, no memory, "all" while the kernel will not count its
// capabilities).
typedef enum {
    CAP_TEXT_READS = 0,
    CAP_TEXT_NAME = 1,         // no capability name or number
    CAP_TEXT_NUMBER = 2,       // a number above 63
    CAP_TEXT_EMPTY_NAME = 3,   // an empty item of a list, or an empty entry (length 0)
    CAP_TEXT_NO_LIST = 4,      // "+" or "-" with no capability list before it
    CAP_TEXT_NO_OPERATOR = 5,  // a capability list with no operator after it
    CAP_TEXT_NO_FLAG = 6,      // "+" or "-" with no flag after it
    CAP_TEXT_FLAG = 7,         // a whole character where a flag or a clause's end belongs
    CAP_TEXT_PREFIX = 8,       // an IAB prefix repeated, "!" after another, "%" with "^"
} cap_text_fault_t;
typedef struct {
    cap_text_fault_t kind;
    size_t at;
    size_t length;
    size_t part_at;
    size_t part_length;
} cap_text_fault;
int cap_find_text_fault(const char* text, int iab, cap_text_fault* fault);

// Names and numbers.
char* cap_to_name(cap_value_t cap);
// The Linux name of cap as constant text, without an allocation; null,
// errno untouched, where the library has no name (cap_to_name then gives
// the number).
const char* cap_static_name(cap_value_t cap);
int cap_from_name(const char* name, cap_value_t* cap);
// How many capabilities the running kernel knows, as PR_CAPBSET_READ
// answers: /proc/sys/kernel/cap_last_cap is a hint that two probes must
// confirm (any root may hold a file at that path), else the probe decides.
// Learned once per process; -1 with errno when the kernel refuses a probe
// (a seccomp filter, say).
int cap_max_bits(void);

// Bounding and ambient vectors.
// Both vector reads: 1 raised, 0 not, -1 with errno.  EINVAL alone means
// the kernel lacks the capability (or the vector); any other errno is a
// refused read, which says nothing about the vector.
int cap_get_bound(cap_value_t cap);
int cap_drop_bound(cap_value_t cap);
int cap_get_ambient(cap_value_t cap);
int cap_set_ambient(cap_value_t cap, cap_flag_value_t value);
int cap_reset_ambient(void);

// Securebits.
int cap_get_secbits(void);  // the securebits word, or -1
int cap_set_secbits(unsigned bits);

// Ids: both raise the one capability they need into effective when it is
// permitted, and restore the effective flag afterwards.  cap_setuid keeps
// the permitted and inheritable flags through the move away from uid 0 with
// keep-caps; when keep-caps is locked off and the move would empty a
// non-empty permitted flag, it fails with that refusal before any id
// changes.
int cap_setuid(uid_t uid);
int cap_setgroups(gid_t gid, size_t ngroups, const gid_t groups[]);

// IAB tuples.
cap_iab_t cap_iab_init(void);
cap_iab_t cap_iab_get_proc(void);
int cap_iab_set_proc(cap_iab_t iab);  // refuses unknown bits as cap_set_proc
char* cap_iab_to_text(cap_iab_t iab);
cap_iab_t cap_iab_from_text(const char* text);
int cap_iab_get_vector(cap_iab_t iab, cap_iab_vector_t vec, cap_value_t cap);  // 1, 0 or -1
int cap_iab_set_vector(cap_iab_t iab, cap_iab_vector_t vec, cap_value_t cap,
                       cap_flag_value_t value);

// Modes.
cap_mode_t cap_get_mode(void);
int cap_set_mode(cap_mode_t mode);
const char* cap_mode_name(cap_mode_t mode);

// Launcher: the caller keeps path, argv and envp alive until cap_launch.
// The program starts with SIGINT and SIGQUIT as they were when the launcher
// was made, so that a caller may ignore them while it waits, as system(3)
// does, without handing that on.
cap_launch_t cap_new_launcher(const char* path, const char* const* argv, const char* const* envp);
pid_t cap_launch(cap_launch_t launcher, void* data);

#ifdef __cplusplus
}
#endif

#endif
