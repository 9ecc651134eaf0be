// Ids the user namespace does not map.  The kernel answers getuid() and
// its kin with the overflow id for them, while the process keeps its own
// credentials outside the namespace: that answer names nobody.  Each file
// is read once per run, and only /proc can tell: without it the kernel's
// answer stands.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "caplib.h"

namespace {

struct id_kind {
    const char* overflow_file;
    const char* map_file;
    long overflow;          // -1 until read, -2 when unreadable
    int overflow_unmapped;  // -1 until the map is read
};

id_kind uids = {"/proc/sys/kernel/overflowuid", "/proc/self/uid_map", -1, -1};
id_kind gids = {"/proc/sys/kernel/overflowgid", "/proc/self/gid_map", -1, -1};

// The file's text, terminated (at most size - 1 bytes of it), or -1.
ssize_t read_text(const char* path, char* text, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t length = 0;
    ssize_t got = 0;
    while (length < size - 1 && (got = read(fd, text + length, size - 1 - length)) > 0)
        length += static_cast<size_t>(got);
    close(fd);
    if (got < 0) return -1;
    text[length] = '\0';
    return static_cast<ssize_t>(length);
}

long read_overflow(const char* path) {
    char text[32];
    if (read_text(path, text, sizeof text) <= 0) return -2;
    char* end = nullptr;
    const unsigned long value = strtoul(text, &end, 10);
    return end != text && value <= UINT32_MAX ? static_cast<long>(value) : -2;
}

// Whether a line "inside outside count" of the map holds id; a map that
// cannot be read says nothing against the kernel's answer.
bool map_lacks(const char* path, unsigned id) {
    char text[16384];  // the kernel allows 340 lines of at most 33 bytes
    if (read_text(path, text, sizeof text) < 0) return false;
    for (char* at = text; *at;) {
        char* end = nullptr;
        const unsigned long long inside = strtoull(at, &end, 10);
        if (end == at) break;
        strtoull(end, &end, 10);
        const unsigned long long count = strtoull(end, &end, 10);
        if (id >= inside && id - inside < count) return false;
        while (*end && *end != '\n') ++end;
        at = *end ? end + 1 : end;
    }
    return true;
}

bool unmapped(id_kind& kind, unsigned id) {
    if (kind.overflow == -1) kind.overflow = read_overflow(kind.overflow_file);
    if (kind.overflow < 0 || id != static_cast<unsigned long>(kind.overflow)) return false;
    if (kind.overflow_unmapped < 0) kind.overflow_unmapped = map_lacks(kind.map_file, id);
    return kind.overflow_unmapped != 0;
}

}  // namespace

bool uid_unmapped(uid_t uid) { return unmapped(uids, uid); }

bool gid_unmapped(gid_t gid) { return unmapped(gids, gid); }
