// The one reader of small kernel files, and the one statx.
#include <fcntl.h>
#include <linux/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base.h"

// Through syscall(), which the program has bound already: each C library
// function the report meets for the first time costs the dynamic linker a
// symbol lookup at every start, together more than the reads themselves.
long read_small_file(const char* path, char* text, size_t size) {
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

bool file_status(const char* path, struct statx* status) {
    return syscall(SYS_statx, AT_FDCWD, path, 0, STATX_BASIC_STATS, status) == 0;
}
