/* with_groups GROUP-FILE COUNT FIRST-GID COMMAND [ARG...]
 *
 * Runs COMMAND in COUNT supplementary groups FIRST-GID, FIRST-GID+1, ...
 * with GROUP-FILE seen as /etc/group, in a private mount namespace of its
 * own, so that the benchmark's tools name groups from one generated
 * database.  Needs root. */
#define _GNU_SOURCE
#include <grp.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

static void die(const char* what) {
    perror(what);
    exit(126);
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s GROUP-FILE COUNT FIRST-GID COMMAND [ARG...]\n", argv[0]);
        return 126;
    }
    const size_t count = strtoul(argv[2], NULL, 10);
    const gid_t first = (gid_t)strtoul(argv[3], NULL, 10);
    gid_t* list = malloc(sizeof(gid_t) * (count ? count : 1));
    if (!list) die("malloc");
    for (size_t i = 0; i < count; ++i) list[i] = first + (gid_t)i;
    if (unshare(CLONE_NEWNS) != 0) die("unshare");
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) die("mount private");
    if (mount(argv[1], "/etc/group", NULL, MS_BIND, NULL) != 0) die("bind /etc/group");
    if (setgroups(count, list) != 0) die("setgroups");
    free(list);
    execvp(argv[4], argv + 4);
    die(argv[4]);
}
