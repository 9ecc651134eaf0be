/* A service module that does nothing but leave a mark when it is loaded: a
 * file at the top of whatever root directory the loading process has. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void leave_mark(void) {
    const int fd = open("/kelrun-module-loaded", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}
