// Private to the accounts: one database file (/etc/passwd, /etc/group,
// /etc/nsswitch.conf), opened so that it cannot hold the run up and read
// line by line at a bounded cost.  Whoever prepared the root decides what
// these paths are: a FIFO would block the open or the first read forever,
// a device such as /dev/urandom never ends, and a sparse file of a
// terabyte with no newline would be one line of a terabyte.
#ifndef KELRUN_ACCOUNTS_ACCOUNT_FILE_H
#define KELRUN_ACCOUNTS_ACCOUNT_FILE_H

#include <stddef.h>

// The longest line read, its newline included: a group of a million members
// with 15-byte names.  The files of a real system stay far below it (the
// longest lines are groups such as "users" listing every account).
inline constexpr size_t longest_line = size_t{16} << 20;
// The most bytes one pass over a file reads: some three million entries,
// thirty times a 100,000-entry file.  One lookup reads at most this much,
// so a file that grows as it is read still ends.
inline constexpr size_t largest_file = size_t{256} << 20;

// What stopped a read, when it did not reach the end.
enum class FileFault {
    none,
    system,         // errno says why
    not_regular,    // a FIFO, a device, a directory or a socket
    line_too_long,  // a line past longest_line
    too_large,      // more than largest_file bytes
};

struct AccountFile {
    const char* path = nullptr;
    int fd = -1;
    FileFault fault = FileFault::none;
    int error = 0;  // errno, for FileFault::system
    // The buffer, kept from one pass to the next: the unread bytes are
    // data[start, end), and data[start, scanned) holds no newline.
    char* data = nullptr;
    size_t room = 0, start = 0, scanned = 0, end = 0;
    size_t total = 0;  // bytes read in this pass
    bool at_end = false;
};

// Opens PATH to read it from its start; false with the fault set when it
// cannot be opened or is not a regular file (a missing file is
// FileFault::system with ENOENT).
bool open_account_file(AccountFile& file, const char* path);

enum class NextText { line, end, failed };

// The next line, its newline replaced by a terminator and not counted in
// *length; failed leaves the fault in FILE.  The text lives in the buffer
// until the next call.
NextText read_line(AccountFile& file, char** line, size_t* length);

// The next line that holds NEEDLE (SIZE bytes), as read_line gives it; the
// lines before it are passed over in whole blocks, never one by one, and
// cost what finding NEEDLE in them costs.  The bounds are read_line's: a
// line passed over counts against longest_line as if it were read.
NextText read_line_with(AccountFile& file, const char* needle, size_t size, char** line,
                        size_t* length);

// Ends the pass; the buffer stays for the next one.
void close_account_file(AccountFile& file);

#endif
