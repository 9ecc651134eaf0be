/* The program the audit tests hand off to, to carry out the route a
   finding names: "status" copies /proc/self/status to standard output,
   "read PATH" reads a byte of PATH, "write PATH" opens PATH for writing
   (and writes nothing), "ids" prints the real, effective and
   saved user ids.  Linked statically, so that it runs in a new root too. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int show_status(void) {
    char buffer[4096];
    const int fd = open("/proc/self/status", O_RDONLY);
    if (fd < 0) return 2;
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        if (write(STDOUT_FILENO, buffer, (size_t)got) != got) return 3;
    return 0;
}

static int read_file(const char* path) {
    char byte;
    const int fd = open(path, O_RDONLY);
    if (fd < 0 || read(fd, &byte, 1) < 0) {
        printf("read %s: %s\n", path, strerror(errno));
        return 1;
    }
    printf("read %s: ok\n", path);
    return 0;
}

static int open_to_write(const char* path) {
    if (open(path, O_WRONLY) < 0) {
        printf("write %s: %s\n", path, strerror(errno));
        return 1;
    }
    printf("write %s: ok\n", path);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "status") == 0) return show_status();
    if (argc == 3 && strcmp(argv[1], "read") == 0) return read_file(argv[2]);
    if (argc == 3 && strcmp(argv[1], "write") == 0) return open_to_write(argv[2]);
    if (argc == 2 && strcmp(argv[1], "ids") == 0) {
        uid_t r, e, s;
        getresuid(&r, &e, &s);
        printf("uid=%u,%u,%u\n", (unsigned)r, (unsigned)e, (unsigned)s);
        return 0;
    }
    fprintf(stderr, "usage: probe status|read PATH|write PATH|ids\n");
    return 2;
}
