// Ids the user namespace does not map.  The kernel answers getuid() and
// its kin with the overflow id for them, while the process keeps its own
// credentials outside the namespace: that answer names nobody.  Each file
// is read once per run, and only /proc can tell: without it the kernel's
// answer stands.
#include <fcntl.h>
#include <stdint.h>
#include <sys/syscall.h>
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

// Through syscall(), which the library has bound already: each C library
// function the report meets for the first time costs the dynamic linker a
// symbol lookup at every start, together more than the reads themselves.
// The file's text, terminated (at most size - 1 bytes of it), or -1.
long read_text(const char* path, char* text, size_t size) {
    const long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t length = 0;
    long got = 0;
    while (length < size - 1 && (got = syscall(SYS_read, fd, text + length, size - 1 - length)) > 0)
        length += static_cast<size_t>(got);
    syscall(SYS_close, fd);
    if (got < 0) return -1;
    text[length] = '\0';
    return static_cast<long>(length);
}

// The decimal number after any blanks at *at, moving *at past it; false
// when there are no digits there.
bool read_decimal(const char** at, uint64_t* value) {
    const char* p = *at;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return false;
    uint64_t number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) number = number * 10 + static_cast<uint64_t>(*p - '0');
    *at = p;
    *value = number;
    return true;
}

long read_overflow(const char* path) {
    char text[32];
    const char* at = text;
    uint64_t value = 0;
    if (read_text(path, text, sizeof text) <= 0 || !read_decimal(&at, &value)) return -2;
    return value <= UINT32_MAX ? static_cast<long>(value) : -2;
}

// Whether no line "inside outside count" of the map holds id; a map that
// cannot be read says nothing against the kernel's answer.
bool map_lacks(const char* path, unsigned id) {
    char text[16384];  // the kernel allows 340 lines of at most 33 bytes
    if (read_text(path, text, sizeof text) < 0) return false;
    const char* at = text;
    uint64_t inside = 0, outside = 0, count = 0;
    while (read_decimal(&at, &inside) && read_decimal(&at, &outside) && read_decimal(&at, &count)) {
        if (id >= inside && id - inside < count) return false;
        while (*at == '\n') ++at;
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
