// Opening and reading one database file at a bounded cost.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "account_file.h"

namespace {

// Where the buffer starts; it doubles up to the longest line and its
// terminator.
constexpr size_t first_room = size_t{64} << 10;

bool refuse(AccountFile& file, FileFault fault) {
    file.fault = fault;
    return false;
}

bool refuse_errno(AccountFile& file) {
    file.error = errno;
    return refuse(file, FileFault::system);
}

// Room for one more byte past the unread ones and their terminator; false
// when the unread bytes alone are a line longer than any the reader takes.
bool make_room(AccountFile& file) {
    if (file.start > 0) {
        memmove(file.data, file.data + file.start, file.end - file.start);
        file.end -= file.start;
        file.scanned -= file.start;
        file.start = 0;
    }
    if (file.end + 1 < file.room) return true;
    if (file.end >= longest_line) return refuse(file, FileFault::line_too_long);
    size_t room = file.room ? file.room * 2 : first_room;
    if (room > longest_line + 1) room = longest_line + 1;
    char* larger = static_cast<char*>(realloc(file.data, room));
    if (!larger) {
        errno = ENOMEM;
        return refuse_errno(file);
    }
    file.data = larger;
    file.room = room;
    return true;
}

// Reads what fits; false on an error or past the largest file.  Inline in
// both readers: read_line runs once a line, and with fill out of line it
// saves one more register on every call.
[[gnu::always_inline]] inline bool fill(AccountFile& file) {
    if (!make_room(file)) return false;
    ssize_t got;
    do got = read(file.fd, file.data + file.end, file.room - 1 - file.end);
    while (got < 0 && errno == EINTR);
    // EAGAIN too is a failure: a regular file that would block (one of
    // /proc that waits for the kernel, say) is not a database.
    if (got < 0) return refuse_errno(file);
    if (got == 0) file.at_end = true;
    file.end += static_cast<size_t>(got);
    file.total += static_cast<size_t>(got);
    if (file.total > largest_file) return refuse(file, FileFault::too_large);
    return true;
}

char* take(AccountFile& file, size_t length, size_t skip) {
    char* line = file.data + file.start;
    line[length] = '\0';
    file.start += length + skip;
    file.scanned = file.start;
    return line;
}

}  // namespace

// Without O_NONBLOCK opening a FIFO waits for a writer; with it the open
// returns at once and fstat tells what was opened before anything is read.
bool open_account_file(AccountFile& file, const char* path) {
    file.path = path;
    file.fault = FileFault::none;
    file.start = file.scanned = file.end = file.total = 0;
    file.at_end = false;
    file.fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) return refuse_errno(file);
    struct stat status;
    if (fstat(file.fd, &status) != 0) {
        refuse_errno(file);
    } else if (!S_ISREG(status.st_mode)) {
        refuse(file, FileFault::not_regular);
    } else if (static_cast<unsigned long long>(status.st_size) > largest_file) {
        refuse(file, FileFault::too_large);
    } else {
        return true;
    }
    close_account_file(file);
    return false;
}

NextText read_line(AccountFile& file, char** line, size_t* length) {
    for (;;) {
        const size_t unread = file.end - file.scanned;
        const void* newline = unread ? memchr(file.data + file.scanned, '\n', unread) : nullptr;
        if (newline) {
            *length =
                static_cast<size_t>(static_cast<const char*>(newline) - file.data) - file.start;
            *line = take(file, *length, 1);
            return NextText::line;
        }
        file.scanned = file.end;
        if (file.at_end) {
            if (file.start == file.end) return NextText::end;
            *length = file.end - file.start;
            *line = take(file, *length, 0);
            return NextText::line;
        }
        if (!fill(file)) return NextText::failed;
    }
}

// No line holds a newline, nor does any line hold nothing at all: a needle
// of either kind is read past to the end, so that the pass still meets
// whatever fault lies ahead.
NextText read_line_with(AccountFile& file, const char* needle, size_t size, char** line,
                        size_t* length) {
    if (size == 0 || memchr(needle, '\n', size)) {
        NextText next;
        while ((next = read_line(file, line, length)) == NextText::line) {}
        return next;
    }
    for (;;) {
        const char* const base = file.data + file.start;
        const size_t unread = file.end - file.start;
        const char* hit =
            unread >= size ? static_cast<const char*>(memmem(base, unread, needle, size)) : nullptr;
        if (hit) {
            // Lines start at file.start or after a newline, and the needle
            // holds none: the hit is inside one line.
            const char* before =
                static_cast<const char*>(memrchr(base, '\n', static_cast<size_t>(hit - base)));
            if (before) file.start = static_cast<size_t>(before + 1 - file.data);
            file.scanned = static_cast<size_t>(hit - file.data);
            return read_line(file, line, length);
        }
        if (file.at_end) {
            file.start = file.scanned = file.end;
            return NextText::end;
        }
        // Every whole line of the block is passed over; the last one, cut
        // off by the block's end, is searched again with what follows it.
        const char* last = unread ? static_cast<const char*>(memrchr(base, '\n', unread)) : nullptr;
        if (last) file.start = static_cast<size_t>(last + 1 - file.data);
        file.scanned = file.end;
        if (!fill(file)) return NextText::failed;
    }
}

void close_account_file(AccountFile& file) {
    if (file.fd >= 0) {
        const int error = errno;
        close(file.fd);
        errno = error;
    }
    file.fd = -1;
}
