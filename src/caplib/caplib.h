// The tool's side of the velquor boundary: the capability numbers the
// handlers use by value, ownership of library objects, and list splitting.
#ifndef KELRUN_CAPLIB_CAPLIB_H
#define KELRUN_CAPLIB_CAPLIB_H

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <velquor.h>

#include "kernel_names.h"

#include "base.h"

// Named apart from the kernel's CAP_* macros, which <linux/capability.h>
// would otherwise substitute into these declarations.
inline constexpr cap_value_t kelrun_cap_setuid = 7;
inline constexpr cap_value_t kelrun_cap_setpcap = 8;
inline constexpr cap_value_t kelrun_cap_sys_chroot = 18;

// The process's capability set, or the end of the run in perror form: a
// command that changes the state says "Capabilities not available", one
// that reports or asserts says "failed to get process capabilities".
cap_t require_proc_caps();
cap_t report_proc_caps();

// One capability of the bounding or ambient vector: 1 raised, 0 not, -1
// when the kernel lacks it or the vector (EINVAL).  Any other refusal says
// nothing about the vector and ends the run in perror form: "failed to
// read bounding vector" or "failed to read ambient vector".
int read_bound(cap_value_t cap);
int read_ambient(cap_value_t cap);

// The process's effective, permitted and inheritable flags as masks, from
// one capget; false, errno set, when the kernel refuses.  For a reader of
// the whole state (the trace, at every command): a velquor set gives its
// flags one capability at a time, 192 calls for what capget answers once.
struct ProcFlags {
    uint64_t effective, permitted, inheritable;
};
bool read_proc_flags(ProcFlags& flags);

// cap_max_bits(), or the end of the run in perror form "unable to count the
// kernel's capabilities" when the kernel would not say.
int kernel_cap_count();

// The library's names that name most likely means, as a guess: with the
// "cap_" that a bare name ("net_raw", as setpriv writes it) lacks, case
// ignored, or the nearest spellings ("cap_net_rwa"); no hint when none is
// near.
Hint cap_name_hint(const char* name);

// Why the library refuses text, a capability text (iab false) or an IAB
// text, told as its own reading finds it: the token and the clause or entry
// that holds it, what is wrong, the nearest valid one ("[x] in [cap_chown+x]
// is not a flag; the flags are e, i and p").  Tokens are as given, cut
// short with "..." when long: the caller escapes what it shows.  False, out
// empty, when the text reads or fails for a reason other than the grammar.
bool tell_text_fault(const char* text, bool iab, char* out, size_t room);
// A text the handler's reading refused, recorded with what tell_text_fault
// says of it.
void record_text_fault(RunState& state, const char* text, bool iab);

// Whether the library has a mode of that name, compared as "--mode="
// compares it: exactly.
bool library_has_mode(const char* name);
// "the library has no mode [NAME]; its modes are ...", the library's list,
// NAME as given (cut short when long).
void tell_no_such_mode(const char* name, char* out, size_t room);
// That sentence as a hint when the library has no mode of that name; no
// hint otherwise.
Hint mode_name_hint(const char* name);

// Room for a capability number in decimal.
struct CapDigits {
    char text[16];
};
// What the tool shows for cap: the library's name, or else its number,
// written into digits.  Never null.
const char* cap_label(cap_value_t cap, CapDigits& digits);

// The JSON forms of capabilities, for "--json": one capability as
// {"name":NAME,"number":N} (the name null where the library has none), and a
// set as {"mask":"0x...","caps":[...]}, each of its capabilities in
// ascending order; json_put_set_members writes the set's two members into
// the object under way.
struct JsonLine;
void json_put_cap(JsonLine& line, cap_value_t cap);
void json_put_set_members(JsonLine& line, uint64_t mask);
void json_field_set(JsonLine& line, const char* key, uint64_t mask);

// The name of securebit bit ("noroot", "noroot-locked", ...), as the trace
// and the report name it; null past the last one the tool knows.
const char* securebit_name(int bit);

// Whether the running kernel knows the exec flags of the securebits
// (exec-restrict-file, exec-deny-interactive and their locks), given the
// word bits it answered: a kernel that knows them also lets a process
// change them without cap_setpcap.  Asked of a child when bits holds none
// of them; false when the kernel has no securebits or would not say.
bool kernel_knows_exec_securebits(int bits);

// True when the id is the overflow id the kernel shows for an id that the
// process's user namespace does not map, and the namespace's map indeed
// lacks it: such an id stands for credentials outside the namespace, not
// for the user or group of that number.  False when /proc cannot tell.
bool uid_unmapped(uid_t uid);
bool gid_unmapped(gid_t gid);

// Whether the user namespace's uid_map (gid_map) holds id: 1 it does, 0
// it does not, -1 when /proc cannot tell.
int uid_map_holds(uid_t uid);
int gid_map_holds(gid_t gid);

// Whether this process is in the initial user namespace, by its uid_map:
// 1 it is, 0 it is not, -1 when /proc cannot tell.  A namespace whose
// maker mapped every id to itself looks the same, and is as powerful over
// those ids.
int user_namespace_initial();
// Whether the uid_map maps an id to the parent namespace's uid 0: 1 it
// does, 0 it does not, -1 when /proc cannot tell.  A namespace that does
// owns that root's files, and its capabilities reach them.
int user_namespace_maps_root();
// Whether the namespace's map sends the id to the parent's id 0: that id
// is root's outside, whatever its number inside.  False when /proc cannot
// tell.
bool uid_outside_zero(uid_t uid);
bool gid_outside_zero(gid_t gid);

// A user namespace's uid_map or gid_map as another process's /proc shows
// it to this one: each range of ids inside and where it starts outside,
// which is this process's namespace when the other is below it.  The
// kernel allows 340 lines.
inline constexpr int id_map_room = 340;
struct IdRange {
    uint32_t first, outside, count;
};
struct IdMap {
    int ranges = -1;  // -1 unread
    IdRange range[id_map_room];
};
void parse_id_map(const char* text, IdMap& map);
// The questions above, of such a map; unmapped asks of a uid (uid true) or
// a gid, by the kernel's overflow id of that kind.
bool id_map_unmapped(const IdMap& map, bool uid, unsigned id);
bool id_map_outside_zero(const IdMap& map, unsigned id);
int id_map_initial(const IdMap& map);
int id_map_maps_root(const IdMap& map);
// The id inside for one outside, -1 when the map has none.
int64_t id_map_inside(const IdMap& map, unsigned outside);

// Whether the user namespace denies setgroups (/proc/self/setgroups says
// "deny"); false when /proc cannot tell.
bool setgroups_denied();

// Learns now every fact of this process and its kernel that the tool reads
// from a file (the id maps, the overflow ids, setgroups, the groups limit),
// for a run about to change its root: after the change the same paths are
// the new root's, absent or written by whoever wrote that root.  The
// capability count needs nothing here: the kernel's probe confirms it.
void learn_before_root_change();

inline constexpr uint64_t cap_bit(long cap) {
    return cap >= 0 && cap < 64 ? uint64_t{1} << cap : 0;
}

// The capabilities raised in one flag of a velquor set.
uint64_t flag_mask(cap_t caps, cap_flag_t flag);

// What the command under way names, in the record its refusal is explained
// from: cap joins state.read.caps[slot] (a number past a mask is kept
// apart); a name the library does not know is kept as the unknown one.
void record_cap(RunState& state, cap_value_t cap, int slot = 0);
void record_unknown(RunState& state, const char* name);
// The privilege state of another process, as the kernel shows it to this
// one: its capget answer and its /proc/N/status, read while the process is
// pinned by a pidfd (process_state.cpp).  Never prints: the caller says
// what went wrong.  Ids are those of this process's user namespace: the
// kernel translates them for the reader, and shows the overflow id for one
// it cannot map.  The securebits and keep-caps of another process are not
// shown by the kernel at all, so the record has no field for them.
struct ProcessState {
    uint64_t effective = 0, permitted = 0, inheritable = 0, bounding = 0, ambient = 0;
    bool has_ambient = false;  // the status file has a CapAmb line
    int no_new_privs = 0;
    int seccomp = 0;  // 0 off, 1 strict, 2 filter
    uid_t uid = 0, euid = 0, suid = 0, fsuid = 0;
    gid_t gid = 0, egid = 0, sgid = 0, fsgid = 0;
    gid_t* groups = nullptr;  // malloc'd, group_count entries
    size_t group_count = 0;
    int seccomp_filters = -1;  // -1: the status file has no such line
    // What the audit reads besides, when it sets audit_facts: whether the
    // process is in this one's user namespace (1, 0, -1 unread), that
    // namespace's maps, and its root directory (an O_PATH descriptor the
    // caller closes, -1 unread).
    bool audit_facts = false;
    int same_userns = -1;
    IdMap uid_map, gid_map;
    int root = -1;
};

enum class ProcessRead {
    ok,
    missing,   // no such process
    exited,    // it ended (or became a zombie) before the read was done
    hidden,    // alive, but /proc does not show it to this user (hidepid)
    refused,   // capget for it was refused; errno says why
    disagree,  // capget and the status file kept telling different sets
    failed,    // the pidfd or the status file failed otherwise; errno says why
};

// Reads process pid into *state (whose groups the caller frees).  errno is
// the reason for refused and unreadable.
ProcessRead read_process_state(pid_t pid, ProcessState* state);

// The number after "NAME:" in this process's /proc/self/status, the file
// read whole: a long group list pushes the later lines past any fixed
// buffer.  False when the file or the field cannot be read.
bool read_own_status_number(const char* name, int* value);

// read_process_state, or the end of the run with a message that says what
// kept process pid from being read: the one reader every command that
// speaks of another process goes through.
void read_subject_state(pid_t pid, ProcessState* state);

// Owns one velquor object or text and releases it with cap_free as soon as
// the owner goes away.  A fatal path may simply exit: the process end
// releases everything then.
template <typename T>
class CapPtr {
  public:
    explicit CapPtr(T* obj = nullptr) : obj_(obj) {}
    ~CapPtr() { cap_free(obj_); }
    CapPtr(const CapPtr&) = delete;
    CapPtr& operator=(const CapPtr&) = delete;

    T* get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    void reset(T* obj = nullptr) {
        cap_free(obj_);
        obj_ = obj;
    }
    T* release() {
        T* obj = obj_;
        obj_ = nullptr;
        return obj;
    }

  private:
    T* obj_;
};
using CapSetPtr = CapPtr<velquor_set>;
using CapIabPtr = CapPtr<velquor_iab>;
using CapTextPtr = CapPtr<char>;

// Runs call() with the capability state raised in place (one capability
// more in effective, for that call alone), then applies restore again
// whatever the call answered.  A refused raise is the command's refusal
// (-1, the call not made); a refused restore ends the run with its
// message, since the raised capability would stay; the call's result and
// error number are the answer.
template <typename Call>
int with_raised(RunState& state, cap_t raised, cap_t restore, const char* raise_failure,
                const char* restore_failure, Call call) {
    if (cap_set_proc(raised) != 0) {
        refuse_perror(state, raise_failure);
        return -1;
    }
    const int result = call();
    const int error = errno;
    if (cap_set_proc(restore) != 0) fail_perror(restore_failure);
    errno = error;
    return result;
}

// Calls visit(item) for every non-empty comma-separated item of text, in
// order.  The text is split in place: each comma that ends an item becomes a
// terminator, so callers that must keep their argument pass a copy.
template <typename Visit>
void for_each_item(char* text, Visit visit) {
    char* item = text;
    for (char* p = text;; ++p) {
        const bool end = *p == '\0';
        if (end || *p == ',') {
            *p = '\0';
            if (p != item) visit(item);
            if (end) return;
            item = p + 1;
        }
    }
}

// How the list commands read their value: calls known(name, cap) for each
// name of the comma list, in order, until one the library does not know
// (unknown(name) then) or known answers false; the walk ends there.  The
// list is split on a private copy (a list of one name needs none), so the
// argument keeps its text; false when there is no memory for the copy.
template <typename Known, typename Unknown>
bool for_each_listed_cap(const char* list, Known known, Unknown unknown) {
    const auto take = [&](const char* name) {
        cap_value_t cap = 0;
        if (cap_from_name(name, &cap) == 0) return known(name, cap);
        unknown(name);
        return false;
    };
    // Names and numbers are made of bytes past the comma: one test for most
    // bytes.
    const auto in_name = [](char ch) {
        return static_cast<unsigned char>(ch) > ',' || (ch != ',' && ch != '\0');
    };
    // A list of one name, the usual one, is read where it is: there is
    // nothing to split.
    size_t at = 0;
    while (in_name(list[at])) ++at;
    if (list[at] == '\0') {
        if (at > 0) take(list);
        return true;
    }
    // A list of ordinary length is copied on the stack, and split as it is
    // copied: musl hands a freed block's group back at once, and builds it
    // again for every command; and a second walk of the copy would cost as
    // much as the copy.  Names are taken only once the whole list is copied.
    char small[256];
    unsigned char starts[sizeof small / 2];
    size_t count = 0, start = 0;
    for (at = 0; at < sizeof small; ++at) {
        const char ch = list[at];
        small[at] = ch;
        if (in_name(ch)) continue;
        small[at] = '\0';
        if (at > start) starts[count++] = static_cast<unsigned char>(start);
        if (ch == '\0') break;
        start = at + 1;
    }
    if (at < sizeof small) {
        for (size_t i = 0; i < count; ++i)
            if (!take(small + starts[i])) break;
        return true;
    }
    char* copy = strdup(list);
    if (!copy) return false;
    bool ended = false;
    for_each_item(copy, [&](char* name) { ended = ended || !take(name); });
    free(copy);
    return true;
}

#endif
