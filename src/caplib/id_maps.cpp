// What the user namespace tells through /proc: its id maps, the overflow
// ids the kernel shows for ids it does not map, and whether it denies
// setgroups.  For an unmapped id the kernel answers getuid() and its kin
// with the overflow id, while the process keeps its own credentials
// outside the namespace: that answer names nobody.  Each file is read
// once per run, on first use, or just before a change of root, after which
// /proc is the new root's: absent, or written by whoever wrote that root.
// Where /proc cannot tell, the kernel's answer stands.
#include <stdint.h>
#include <string.h>

#include "caplib.h"

namespace {

constexpr int max_ranges = id_map_room;

struct IdKind {
    const char* overflow_file;
    const char* map_file;
    long overflow;   // -1 until read, -2 when unreadable
    int ranges;      // -2 until read, -1 when unreadable
    IdRange* range;  // max_ranges of them
};

// The ranges apart from the rest, so that they start out as zeros the
// binary does not carry (8 KiB of a static binary with a size limit).
IdRange uid_ranges[max_ranges], gid_ranges[max_ranges];
IdKind uids = {"/proc/sys/kernel/overflowuid", "/proc/self/uid_map", -1, -2, uid_ranges};
IdKind gids = {"/proc/sys/kernel/overflowgid", "/proc/self/gid_map", -1, -2, gid_ranges};

int setgroups_state = -1;  // -1 until read, 1 "deny", 0 anything else

// The decimal number after any blanks at *at, moving *at past it; false
// when there are no digits there.
bool read_decimal(const char** at, uint64_t* value) {
    const char* p = *at;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return false;
    uint64_t number = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (number <= UINT32_MAX) number = number * 10 + static_cast<uint64_t>(*p - '0');
    *at = p;
    *value = number;
    return true;
}

long read_overflow(const char* path) {
    char text[32];
    const char* at = text;
    uint64_t value = 0;
    if (read_small_file(path, text, sizeof text) <= 0 || !read_decimal(&at, &value)) return -2;
    return value <= UINT32_MAX ? static_cast<long>(value) : -2;
}

// The ranges of ids inside the namespace, one per line "inside outside
// count".
int parse_map(const char* text, IdRange* range) {
    const char* at = text;
    uint64_t inside = 0, outside = 0, count = 0;
    int ranges = 0;
    while (ranges < max_ranges && read_decimal(&at, &inside) && read_decimal(&at, &outside) &&
           read_decimal(&at, &count)) {
        if (inside <= UINT32_MAX && outside <= UINT32_MAX && count <= UINT32_MAX)
            range[ranges++] = {static_cast<uint32_t>(inside), static_cast<uint32_t>(outside),
                               static_cast<uint32_t>(count)};
        while (*at == '\n') ++at;
    }
    return ranges;
}

// -1 when the map cannot be read.
int read_map(const char* path, IdRange* range) {
    char text[16384];  // 340 lines of at most 33 bytes
    if (read_small_file(path, text, sizeof text) < 0) return -1;
    return parse_map(text, range);
}

// Inline even where this file is compiled for size: the report asks
// whether each of its groups is unmapped, and the test is one compare.
[[gnu::always_inline]] inline void learn_overflow(IdKind& kind) {
    if (kind.overflow == -1) kind.overflow = read_overflow(kind.overflow_file);
}

void learn_map(IdKind& kind) {
    if (kind.ranges == -2) kind.ranges = read_map(kind.map_file, kind.range);
}

int holds(const IdRange* range, int ranges, unsigned id) {
    if (ranges < 0) return -1;
    for (int i = 0; i < ranges; ++i)
        if (id >= range[i].first && id - range[i].first < range[i].count) return 1;
    return 0;
}

int map_holds(IdKind& kind, unsigned id) {
    learn_map(kind);
    return holds(kind.range, kind.ranges, id);
}

// The map is read only for the overflow id: every other id the kernel
// shows is mapped, and most runs never meet the overflow id.
bool is_overflow(IdKind& kind, unsigned id) {
    learn_overflow(kind);
    return kind.overflow >= 0 && id == static_cast<unsigned long>(kind.overflow);
}

bool unmapped(IdKind& kind, unsigned id) {
    return is_overflow(kind, id) && map_holds(kind, id) == 0;
}

// Whether the map sends id to the parent's id 0.
bool outside_zero(const IdRange* range, int ranges, unsigned id) {
    for (int i = 0; i < ranges; ++i)
        if (id >= range[i].first && id - range[i].first < range[i].count)
            return uint64_t{range[i].outside} + (id - range[i].first) == 0;
    return false;
}

int initial(const IdRange* range, int ranges) {
    if (ranges < 0) return -1;
    return ranges == 1 && range[0].first == 0 && range[0].outside == 0 &&
           range[0].count == UINT32_MAX;
}

int maps_root(const IdRange* range, int ranges) {
    if (ranges < 0) return -1;
    for (int i = 0; i < ranges; ++i)
        if (range[i].outside == 0 && range[i].count > 0) return 1;
    return 0;
}

}  // namespace

bool uid_unmapped(uid_t uid) { return unmapped(uids, uid); }

bool gid_unmapped(gid_t gid) { return unmapped(gids, gid); }

int uid_map_holds(uid_t uid) { return map_holds(uids, uid); }

int gid_map_holds(gid_t gid) { return map_holds(gids, gid); }

// The initial namespace maps every id but the last (which stands for no
// id) to itself; a namespace of another's making maps a part, or an id
// range somewhere else.
int user_namespace_initial() {
    learn_map(uids);
    return initial(uids.range, uids.ranges);
}

bool uid_outside_zero(uid_t uid) {
    learn_map(uids);
    return outside_zero(uids.range, uids.ranges, uid);
}

bool gid_outside_zero(gid_t gid) {
    learn_map(gids);
    return outside_zero(gids.range, gids.ranges, gid);
}

int user_namespace_maps_root() {
    learn_map(uids);
    return maps_root(uids.range, uids.ranges);
}

void parse_id_map(const char* text, IdMap& map) { map.ranges = parse_map(text, map.range); }

bool id_map_unmapped(const IdMap& map, bool uid, unsigned id) {
    return is_overflow(uid ? uids : gids, id) && holds(map.range, map.ranges, id) == 0;
}

bool id_map_outside_zero(const IdMap& map, unsigned id) {
    return outside_zero(map.range, map.ranges, id);
}

int id_map_initial(const IdMap& map) { return initial(map.range, map.ranges); }

int id_map_maps_root(const IdMap& map) { return maps_root(map.range, map.ranges); }

int64_t id_map_inside(const IdMap& map, unsigned outside) {
    for (int i = 0; i < map.ranges; ++i)
        if (outside >= map.range[i].outside && outside - map.range[i].outside < map.range[i].count)
            return int64_t{map.range[i].first} + (outside - map.range[i].outside);
    return -1;
}

bool setgroups_denied() {
    if (setgroups_state < 0) {
        char word[16];
        setgroups_state = read_small_file("/proc/self/setgroups", word, sizeof word) >= 0 &&
                          strncmp(word, "deny", 4) == 0;
    }
    return setgroups_state == 1;
}

void learn_before_root_change() {
    learn_overflow(uids);
    learn_map(uids);
    learn_overflow(gids);
    learn_map(gids);
    (void)setgroups_denied();
    learn_groups_limit();
}
