// "kelrun ... -- id": bash takes its first argument for a script and
// refuses a program there ("cannot execute binary file", status 126), long
// after the arguments that led to it.  One line before the hand-off says
// how the program is run; what runs stays the same.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base.h"
#include "shell_script.h"

namespace {

bool is_bash(const char* shell) {
    const char* slash = strrchr(shell, '/');
    return strcmp(slash ? slash + 1 : shell, "bash") == 0;
}

// A regular file this process can read whose first bytes are an ELF
// header: what bash reads as a script and then refuses.
bool is_program_file(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat file;
    char magic[4];
    const bool program = fstat(fd, &file) == 0 && S_ISREG(file.st_mode) &&
                         read(fd, magic, sizeof magic) == sizeof magic &&
                         memcmp(magic,
                                "\x7f"
                                "ELF",
                                sizeof magic) == 0;
    close(fd);
    return program;
}

// The file bash opens for the script name: the name itself (in the current
// directory when it holds no "/"); failing that, for a name without "/",
// the first readable file of that name in a directory of PATH.  True with
// its path in found when that file is a program, and *on_path when it was
// found through PATH (where "-c" would find it too).
bool find_program_as_bash_would(const char* name, char* found, size_t size, bool* on_path) {
    *on_path = false;
    if (access(name, F_OK) == 0 || strchr(name, '/') != nullptr) {
        if (!is_program_file(name)) return false;
        snprintf(found, size, "%s%s", strchr(name, '/') ? "" : "./", name);
        return true;
    }
    const char* search = getenv("PATH");
    if (search == nullptr) return false;
    for (const char* dir = search; *dir;) {
        const size_t length = strcspn(dir, ":");
        if (length > 0 && length + strlen(name) + 2 <= size) {
            snprintf(found, size, "%.*s/%s", static_cast<int>(length), dir, name);
            *on_path = true;
            if (access(found, R_OK) == 0) return is_program_file(found);
        }
        dir += length;
        if (*dir == ':') ++dir;
    }
    return false;
}

bool plain_word(const char* word) {
    return strspn(word, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-") ==
           strlen(word);
}

}  // namespace

void note_program_given_to_bash(const RunState& state, const Arg& arg) {
    if (!is_bash(state.shell) || arg.index + 1 >= arg.argc) return;
    const char* name = arg.argv[arg.index + 1];
    // An option ("-c", "-x", "+o ...") or nothing: bash reads no script file.
    if (name[0] == '-' || name[0] == '+' || name[0] == '\0') return;
    char path[PATH_MAX];
    bool on_path;
    if (!find_program_as_bash_would(name, path, sizeof path, &on_path)) return;
    const char* command = on_path ? name : path;
    char shown_name[512], shown_path[1024];
    show_in_one_line(name, shown_name, sizeof shown_name);
    show_in_one_line(path, shown_path, sizeof shown_path);
    // What follows the program ("-u" in "-- id -u") follows it in either form.
    const char* more = arg.index + 2 < arg.argc ? " ..." : "";
    // A name the shell would need quoted, or too long to repeat, shows as
    // PROGRAM: the line is to be read, and copied.
    const char* typed =
        plain_word(command) && strlen(command) < sizeof shown_name ? command : "PROGRAM";
    char handoff[8], script[sizeof shown_name + 8];
    snprintf(handoff, sizeof handoff, "%.2s%s", arg.text, more);
    snprintf(script, sizeof script, "%.511s%s", typed, more);
    char line[2400];
    const int size = snprintf(
        line, sizeof line,
        "kelrun: bash would read %s as a script, but %s is a program: run it with --shell=%s %s or with %s -c '%s'\n",
        shown_name, shown_path, shown_path, handoff, arg.text, script);
    if (size > 0)
        write_dropping(line, static_cast<size_t>(size) < sizeof line ? static_cast<size_t>(size)
                                                                     : sizeof line - 1);
}
