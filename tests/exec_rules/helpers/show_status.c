/* The program a hand-off starts in the exec-rules check: it copies its own
   /proc/self/status to standard output.  Linked statically, so that it runs
   inside a bare new root too (where /proc is bound in). */
#include <fcntl.h>
#include <unistd.h>

int main(void) {
    char buffer[4096];
    const int fd = open("/proc/self/status", O_RDONLY);
    if (fd < 0) return 2;
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        if (write(STDOUT_FILENO, buffer, (size_t)got) != got) return 3;
    return 0;
}
