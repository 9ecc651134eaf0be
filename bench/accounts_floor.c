/* accounts_floor NAME
 *
 * The least work that becomes user NAME of /etc/passwd with its groups of
 * /etc/group: each file read whole in one read, the user's line found by
 * memmem of "NAME:" at a line's start, the group lines that list NAME found by memmem of
 * NAME and checked, then setgroups, setgid and setuid.  No checks of the
 * format beyond what finding the ids needs: the floor of a one-pass
 * scanner, built with the C library of the build it is compared with. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char* whole(const char* path, size_t* size) {
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) exit(1);
    char* data = malloc((size_t)st.st_size + 2);
    data[0] = '\n';
    if (read(fd, data + 1, (size_t)st.st_size) != st.st_size) exit(1);
    *size = (size_t)st.st_size + 1;
    close(fd);
    return data;
}

static unsigned field(const char** p) {
    unsigned v = 0;
    while (**p >= '0' && **p <= '9') v = v * 10 + (unsigned)(*(*p)++ - '0');
    ++*p;
    return v;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* name = argv[1];
    const size_t n = strlen(name);
    char needle[256];
    if (n + 1 > sizeof needle) return 2;
    memcpy(needle, name, n);
    needle[n] = ':';
    size_t size;
    const char* data = whole("/etc/passwd", &size);
    const char* line = data;
    while ((line = memmem(line + 1, size - (size_t)(line + 1 - data), needle, n + 1)) &&
           line[-1] != '\n') {}
    if (!line) return 1;
    const char* p = strchr(line + n + 1, ':') + 1;
    const unsigned uid = field(&p), gid = field(&p);
    data = whole("/etc/group", &size);
    gid_t groups[1024];
    size_t count = 0;
    groups[count++] = gid;
    for (const char* at = data; (at = memmem(at, size - (size_t)(at - data), name, n));) {
        const char* end = memchr(at, '\n', size - (size_t)(at - data));
        if (!end) end = data + size;
        const char* start = memrchr(data, '\n', (size_t)(at - data));
        if ((at[-1] == ',' || at[-1] == ':') && (at + n == end || at[n] == ',')) {
            const char* q = strchr(strchr(start + 1, ':') + 1, ':') + 1;
            if (count < 1024) groups[count++] = field(&q);
        }
        at = end;
    }
    if (setgroups(count, groups) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 1;
    return 0;
}
