/* The kernel's own names and numbers that the library, the tool, its tests
 * and the bench's floor program all spell: the capability names by number
 * (capabilities(7)) and the securebits word.  Plain C, so that the floor
 * program includes it as the C++ sources do.
 *
 * Tables are arrays of text, not of pointers: a table of pointers costs a
 * relocation each at every start of the position-independent program. */
#ifndef VELQUOR_KERNEL_NAMES_H
#define VELQUOR_KERNEL_NAMES_H

#include <linux/securebits.h>

/* Constants that C++ may also read while it compiles (the library files
 * its names by length then). */
#ifdef __cplusplus
#define VQ_CONSTANT constexpr
#else
#define VQ_CONSTANT const
#endif

static VQ_CONSTANT char vq_cap_names[][24] = {
    "cap_chown",
    "cap_dac_override",
    "cap_dac_read_search",
    "cap_fowner",
    "cap_fsetid",
    "cap_kill",
    "cap_setgid",
    "cap_setuid",
    "cap_setpcap",
    "cap_linux_immutable",
    "cap_net_bind_service",
    "cap_net_broadcast",
    "cap_net_admin",
    "cap_net_raw",
    "cap_ipc_lock",
    "cap_ipc_owner",
    "cap_sys_module",
    "cap_sys_rawio",
    "cap_sys_chroot",
    "cap_sys_ptrace",
    "cap_sys_pacct",
    "cap_sys_admin",
    "cap_sys_boot",
    "cap_sys_nice",
    "cap_sys_resource",
    "cap_sys_time",
    "cap_sys_tty_config",
    "cap_mknod",
    "cap_lease",
    "cap_audit_write",
    "cap_audit_control",
    "cap_setfcap",
    "cap_mac_override",
    "cap_mac_admin",
    "cap_syslog",
    "cap_wake_alarm",
    "cap_block_suspend",
    "cap_audit_read",
    "cap_perfmon",
    "cap_bpf",
    "cap_checkpoint_restore",
};
#define VQ_CAP_NAMED ((int)(sizeof vq_cap_names / sizeof vq_cap_names[0]))

/* Each securebit is a flag in an even bit with its lock in the bit above.
 * Kernels from 6.14 on add two flags for interpreters; headers older than
 * those kernels lack them, so they are spelt here with the kernel's
 * numbers. */
#ifndef SECURE_EXEC_RESTRICT_FILE
#define SECURE_EXEC_RESTRICT_FILE 8
#define SECURE_EXEC_RESTRICT_FILE_LOCKED 9
#define SECBIT_EXEC_RESTRICT_FILE (issecure_mask(SECURE_EXEC_RESTRICT_FILE))
#define SECBIT_EXEC_RESTRICT_FILE_LOCKED (issecure_mask(SECURE_EXEC_RESTRICT_FILE_LOCKED))
#endif
#ifndef SECURE_EXEC_DENY_INTERACTIVE
#define SECURE_EXEC_DENY_INTERACTIVE 10
#define SECURE_EXEC_DENY_INTERACTIVE_LOCKED 11
#define SECBIT_EXEC_DENY_INTERACTIVE (issecure_mask(SECURE_EXEC_DENY_INTERACTIVE))
#define SECBIT_EXEC_DENY_INTERACTIVE_LOCKED (issecure_mask(SECURE_EXEC_DENY_INTERACTIVE_LOCKED))
#endif

/* The four flags every kernel with securebits knows, with their locks. */
#define VQ_SECBITS_CLASSIC                                                        \
    (SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |              \
     SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS | SECBIT_KEEP_CAPS_LOCKED | \
     SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED)
/* The two exec flags with their locks.  A kernel that knows them lets any
 * process set them and their locks, without cap_setpcap: they only ask the
 * programs it starts to restrict themselves. */
#define VQ_SECBITS_EXEC                                                                            \
    (SECBIT_EXEC_RESTRICT_FILE | SECBIT_EXEC_RESTRICT_FILE_LOCKED | SECBIT_EXEC_DENY_INTERACTIVE | \
     SECBIT_EXEC_DENY_INTERACTIVE_LOCKED)
/* The lock bits of the classic flags. */
#define VQ_SECBITS_CLASSIC_LOCKS                                                      \
    (SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED | \
     SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED)

/* The name of each securebit, by bit number, as the trace and the report
 * name them; the report's flag lines read " secure-NAME: ". */
static const char vq_securebit_names[][32] = {
    "noroot",
    "noroot-locked",
    "no-suid-fixup",
    "no-suid-fixup-locked",
    "keep-caps",
    "keep-caps-locked",
    "no-ambient-raise",
    "no-ambient-raise-locked",
    "exec-restrict-file",
    "exec-restrict-file-locked",
    "exec-deny-interactive",
    "exec-deny-interactive-locked",
};
#define VQ_SECBITS_NAMED ((int)(sizeof vq_securebit_names / sizeof vq_securebit_names[0]))

#endif
