// The file side of execve: the lookup, the execute permission for these
// ids, a script's interpreter, and the facts of the file the credentials
// come from (its mount, its set-id bits, its file capabilities).  getxattr,
// open and read are asked through syscall (and statx through base's
// file_status), which the tool links already: a new symbol version of the
// C library would cost every start, predicted or not.  statvfs is in every version of the C
// library, and its system call's record differs between architectures.
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/stat.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base.h"
#include "exec_rules.h"

namespace {

// The kernel reads this much of a file to tell its format; past its end
// the buffer holds zeros.
constexpr size_t header_size = 256;
// One program and at most five interpreters, as the kernel allows.
constexpr int most_rewrites = 5;

bool in_groups(const ExecState& now, gid_t gid) {
    if (gid == now.gid[1]) return true;
    for (int n = 0; n < now.group_count; ++n)
        if (now.groups[n] == gid) return true;
    return false;
}

// The owner's bits for the owner, the group's for a member, else the
// others'; cap_dac_override executes anything with an execute bit.
bool may_execute(const ExecState& now, const struct statx& file) {
    const unsigned mode = file.stx_mode;
    const unsigned bits = file.stx_uid == now.uid[1]     ? mode >> 6
                          : in_groups(now, file.stx_gid) ? mode >> 3
                                                         : mode;
    if (bits & 1) return true;
    return (mode & 0111) && (now.effective & (uint64_t{1} << CAP_DAC_OVERRIDE));
}

bool spacetab(char c) { return c == ' ' || c == '\t'; }

// The interpreter a "#!" line names, as the kernel reads it: the first
// word after "#!", ended by a space, a tab or a NUL.  ENOEXEC when the line
// names none or the name does not fit the header.
int script_interpreter(char (&header)[header_size + 1], const char*& interpreter) {
    char* const last = header + header_size - 1;
    char* end = static_cast<char*>(memchr(header, '\n', header_size));
    if (end == nullptr) {
        char* word = header + 2;
        while (word <= last && spacetab(*word)) ++word;
        if (word > last) return ENOEXEC;
        char* stop = word;
        while (stop <= last && !spacetab(*stop) && *stop != '\0') ++stop;
        if (stop > last) return ENOEXEC;
        end = last;
    }
    while (end > header + 2 && spacetab(end[-1])) --end;
    char* name = header + 2;
    while (name < end && spacetab(*name)) ++name;
    if (name >= end) return ENOEXEC;
    char* stop = name;
    while (stop < end && !spacetab(*stop) && *stop != '\0') ++stop;
    *stop = '\0';
    interpreter = name;
    return 0;
}

// The first bytes of path; false when this process cannot read them (the
// kernel can: the file is then taken for a program of its own).
bool read_header(const char* path, char (&header)[header_size + 1]) {
    memset(header, 0, sizeof header);
    const int fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd < 0) return false;
    const long got = syscall(SYS_read, fd, header, header_size);
    syscall(SYS_close, fd);
    return got >= 0;
}

uint32_t le32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// The file capabilities this namespace honours (vfs_cap_data).  The kernel
// hands revision 3 back as revision 2 when its root id owns this user
// namespace; a revision 3 that reaches here names another root, and one
// that maps nowhere fails with EOVERFLOW: neither counts.
void read_file_caps(const char* path, ExecFile& file) {
    unsigned char raw[24];
    const long size = syscall(SYS_getxattr, path, "security.capability", raw, sizeof raw);
    if (size < 0 && errno != ENODATA && errno != ENOTSUP && errno != ERANGE)
        file.caps_unread = true;
    if (size != 20 || (le32(raw) & VFS_CAP_REVISION_MASK) != VFS_CAP_REVISION_2) return;
    file.has_caps = true;
    file.caps_effective = le32(raw) & VFS_CAP_FLAGS_EFFECTIVE;
    file.caps_permitted = le32(raw + 4) | uint64_t{le32(raw + 12)} << 32;
    file.caps_inheritable = le32(raw + 8) | uint64_t{le32(raw + 16)} << 32;
}

FileKind kind_of(unsigned mode) {
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISFIFO(mode)) return FileKind::fifo;
    if (S_ISCHR(mode)) return FileKind::character_device;
    if (S_ISBLK(mode)) return FileKind::block_device;
    if (S_ISSOCK(mode)) return FileKind::socket;
    return FileKind::other;
}

// The refusal of path by the rule why, with execve's error number; one
// that concerns an interpreter names it.
ExecOutcome refusal(const ExecState& now, int error, ExecRefusal why, const char* path,
                    bool interpreter) {
    ExecOutcome refused{};
    refused.state = now;
    refused.error = error;
    refused.why = why;
    if (interpreter) {
        strncpy(refused.interpreter, path, sizeof refused.interpreter - 1);
        refused.interpreter[sizeof refused.interpreter - 1] = '\0';
    }
    return refused;
}

}  // namespace

ExecOutcome predict_exec(const ExecState& now, const char* path) {
    char header[header_size + 1];
    char interpreter[header_size + 1];
    for (int rewrites = 0;; ++rewrites) {
        const bool script_interpreter_file = rewrites > 0;
        auto refused = [&](int error, ExecRefusal why) {
            return refusal(now, error, why, path, script_interpreter_file);
        };
        if (rewrites > most_rewrites) return refused(ELOOP, ExecRefusal::too_many_interpreters);
        struct statx status;
        if (!file_status(path, &status)) {
            const int error = errno;
            ExecOutcome outcome = refused(error, ExecRefusal::lookup);
            outcome.file_unread = error == EPERM || error == ENOSYS;
            return outcome;
        }
        struct statvfs mount;
        const bool mount_read = statvfs(path, &mount) == 0;
        if (!S_ISREG(status.stx_mode)) {
            ExecOutcome outcome = refused(EACCES, ExecRefusal::not_regular);
            outcome.kind = kind_of(status.stx_mode);
            return outcome;
        }
        if (mount_read && (mount.f_flag & ST_NOEXEC))
            return refused(EACCES, ExecRefusal::noexec_mount);
        if (!may_execute(now, status)) return refused(EACCES, ExecRefusal::not_executable);
        if (read_header(path, header) && header[0] == '#' && header[1] == '!') {
            // A script: the kernel starts its interpreter, and the
            // credentials come from that file alone.
            const char* name = nullptr;
            const int error = script_interpreter(header, name);
            if (error != 0) return refused(error, ExecRefusal::no_interpreter);
            path = strcpy(interpreter, name);
            continue;
        }
        ExecFile file{};
        file.owner = status.stx_uid;
        file.group = status.stx_gid;
        file.mode = status.stx_mode;
        file.nosuid = mount_read && (mount.f_flag & ST_NOSUID);
        read_file_caps(path, file);
        ExecOutcome outcome = exec_credentials(now, file, running_set_id_rule());
        outcome.file_unread = file.caps_unread;
        return outcome;
    }
}
