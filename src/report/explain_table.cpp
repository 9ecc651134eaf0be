// The explanations behind "--explain=" and "--suggest=".  Constant data
// only: the table is laid out by the compiler, nothing runs at start-up.
#include "explain_table.h"

namespace {

// The row count is left to the compiler, which takes it from the initialiser, so a line can be
// added or removed without updating a number anywhere. The width is fixed at 61 bytes: 60
// characters and the terminating null, with shorter rows padded by zeros and longer literals
// rejected at compile time. This array has two rows and so takes 122 bytes. The order of these
// arrays carries no meaning; only their order in ExplainTable does.
constexpr char cap_chown[][explain_line_room] = {
    "Allows a process to arbitrarily change the user and",
    "group ownership of a file.",
};

// The sentences run on from row to row, and each row is one line of the output, so the breaks are
// chosen by hand. They also matter to "--suggest=", which searches one row at a time: "at least
// one" is not found here, because "at least" ends one row and "one of" begins the next. Keep a
// term that people may search for within a single row.
constexpr char cap_dac_override[][explain_line_room] = {
    "Allows a process to bypass the read, write and execute",
    "permission checks of discretionary access control (DAC)",
    "on files and directories, ACL entries included. A",
    "regular file is still not executable unless at least",
    "one of its execute bits is set.",
};

constexpr char cap_dac_read_search[][explain_line_room] = {
    "Allows a process to bypass the read permission checks on",
    "files and the read and search checks on directories, to",
    "open files by handle with open_by_handle_at(2), and to",
    "link a file given by descriptor (linkat AT_EMPTY_PATH).",
};

constexpr char cap_fowner[][explain_line_room] = {
    "Allows a process to act as the owner of any file where",
    "the kernel checks ownership (chmod, utime, ACLs, inode",
    "flags, O_NOATIME), and to delete or rename other users'",
    "files in sticky directories.",
};

constexpr char cap_fsetid[][explain_line_room] = {
    "Allows a process to modify a file without the kernel",
    "clearing its set-user-ID and set-group-ID bits, and to",
    "set the set-group-ID bit on a file whose group is not",
    "one of the process's own groups.",
};

constexpr char cap_kill[][explain_line_room] = {
    "Allows a process to send signals to any process, without",
    "the check that sender and receiver share a user ID; this",
    "covers the KDSIGACCEPT ioctl(2) as well.",
};

// The layout of a list is part of the text: two spaces and a dash open an item, and four spaces
// align its continuation. explain_cap puts the same four spaces before every row and does no
// wrapping of its own, so an item that grows past 60 characters has to be split here by hand.
constexpr char cap_setgid[][explain_line_room] = {
    "Allows a process to take on any group identity:",
    "  - change its group IDs and supplementary group list",
    "    at will (setgid, setresgid, setgroups);",
    "  - forge the group ID in UNIX socket credentials;",
    "  - write the group ID map of a user namespace.",
};

constexpr char cap_setuid[][explain_line_room] = {
    "Allows a process to take on any user identity:",
    "  - change its user IDs at will (setuid, setreuid,",
    "    setresuid, setfsuid);",
    "  - forge the user ID in UNIX socket credentials;",
    "  - write the user ID map of a user namespace.",
};

// An empty string is a full row of zeros and counts like any other, which makes 24 rows here. The
// readers loop up to the count and do not stop at an empty row, so it separates paragraphs without
// cutting off the text after it. In JSON it becomes a list item of its own. The square bracket
// opened in the last paragraph closes only in the final row, so shorten that passage with both
// ends in view.
constexpr char cap_setpcap[][explain_line_room] = {
    "Allows a process to change the capability limits that",
    "apply to itself and to the programs it starts.",
    "",
    "It may add any capability that is still in its bounding",
    "vector to its inheritable set, even one that is not in",
    "its permitted set. It may also drop capabilities from",
    "its bounding vector for good (prctl PR_CAPBSET_DROP), so",
    "that later programs cannot gain them, except through an",
    "inheritable flag that is already raised. A capability",
    "becomes ambient only when permitted and inheritable.",
    "",
    "It also permits changes to the securebits flags that are",
    "not locked, including setting their lock bits (prctl",
    "PR_SET_SECUREBITS). It cannot add a capability to the",
    "process's own permitted set, so it cannot make anything",
    "effective that is not already permitted, and it cannot",
    "change the capabilities of any other process.",
    "",
    "[Before Linux 2.6.24, on kernels without file",
    "capabilities, it instead let a process grant or remove",
    "capabilities of its permitted set to or from any other",
    "process. Kernels with file capabilities, which are",
    "always built in since Linux 2.6.33, have no such",
    "power, and velquor knows only the modern meaning.]",
};

constexpr char cap_linux_immutable[][explain_line_room] = {
    "Allows a process to set and clear the append-only and",
    "immutable flags of files (see ioctl_iflags(2)).",
};

// Both limits are exclusive: with the usual setting port 1023 needs the capability and port 1024
// does not, and likewise circuit number 31 needs it and 32 does not.
constexpr char cap_net_bind_service[][explain_line_room] = {
    "Allows a process to bind sockets to privileged ports:",
    "  - Internet ports below 1024 (a sysctl can move this);",
    "  - ATM virtual circuit numbers below 32.",
};

// Although the kernel does not check this capability, it still owns number 11. Its entry has to
// stay in the table, or the text of number 12 and of those after it would move down by one.
constexpr char cap_net_broadcast[][explain_line_room] = {
    "Allows a process to send socket broadcasts and listen to",
    "multicasts; current kernels never check for it.",
};

// The range 0 to 6 for SO_PRIORITY is inclusive: a process may set 6 without this capability, but
// needs it for 7. Transparent proxying is listed here and under cap_net_raw because either
// capability is enough, so "--suggest=transparent" shows both entries, number 12 before number 13.
// A change to that wording belongs in both places.
constexpr char cap_net_admin[][explain_line_room] = {
    "Allows a process to administer the network stack:",
    "  - configure network interfaces and their addresses;",
    "  - administer IP firewall, masquerading and accounting",
    "    rules;",
    "  - modify routing tables;",
    "  - bind to any address for transparent proxying;",
    "  - set the type of service (TOS) of packets;",
    "  - clear driver statistics;",
    "  - put interfaces into promiscuous mode;",
    "  - enable multicasting;",
    "  - set the socket options SO_DEBUG, SO_MARK,",
    "    SO_RCVBUFFORCE, SO_SNDBUFFORCE, and SO_PRIORITY",
    "    outside the range 0 to 6;",
    "  - make any process or process group the owner of a",
    "    socket;",
    "  - read and write device-specific registers;",
    "  - activate ATM control sockets.",
};

constexpr char cap_net_raw[][explain_line_room] = {
    "Allows a process to handle raw network traffic:",
    "  - open RAW and PACKET sockets, to build and capture",
    "    packets of any protocol;",
    "  - bind to any address for transparent proxying (which",
    "    CAP_NET_ADMIN also allows).",
};

constexpr char cap_ipc_lock[][explain_line_room] = {
    "Allows a process to lock memory (mlock, mlockall, mmap,",
    "shmctl) beyond its RLIMIT_MEMLOCK limit, and to allocate",
    "memory in huge pages (memfd_create, mmap, shmctl).",
};

// An explanation of one line is still an array of rows, here with a single row, so that entry()
// accepts it and the readers need no special case. The sentence has 58 characters, which leaves
// room for two more before it must be split.
constexpr char cap_ipc_owner[][explain_line_room] = {
    "Allows a process to bypass System V IPC permission checks.",
};

constexpr char cap_sys_module[][explain_line_room] = {
    "Allows a process to load and unload kernel modules",
    "(init_module, delete_module), that is, to change the",
    "running kernel without limit.",
};

constexpr char cap_sys_rawio[][explain_line_room] = {
    "Allows a process to reach hardware and memory directly:",
    "  - I/O ports (iopl, ioperm), /dev/mem and /proc/kcore;",
    "  - CPU MSRs, the FIBMAP ioctl, raw SCSI and USB access;",
    "  - memory mappings below vm.mmap_min_addr.",
};

// Naming another capability in full has an effect on searches: matching ignores case and covers
// the text as well as the name, so "--suggest=cap_sys_admin" brings up this entry too.
constexpr char cap_sys_chroot[][explain_line_room] = {
    "Allows a process to change its root directory with",
    "chroot(2) and, together with CAP_SYS_ADMIN, to enter",
    "another mount namespace with setns(2).",
};

constexpr char cap_sys_ptrace[][explain_line_room] = {
    "Allows a process to trace and alter any process, taking on",
    "its privileges (ptrace, process_vm_readv/writev, kcmp).",
};

constexpr char cap_sys_pacct[][explain_line_room] = {
    "Allows a process to switch process accounting on or off.",
};

// The 43 rows refer to the narrower capabilities by name instead of repeating what they allow.
// Those details are kept in cap_syslog, cap_perfmon, cap_bpf and cap_checkpoint_restore, and the
// last three say in turn that they were split off from this one. When the kernel moves another
// power out of CAP_SYS_ADMIN, both sides need the change.
constexpr char cap_sys_admin[][explain_line_room] = {
    "Allows a process to perform a large share of system",
    "administration; it comes close to full root, so grant a",
    "narrower capability whenever one covers the need:",
    "  - mount and unmount filesystems, pivot_root, swapon",
    "    and swapoff, quotactl;",
    "  - set the host name and the NIS domain name;",
    "  - privileged syslog(2) operations (CAP_SYSLOG is the",
    "    narrower choice);",
    "  - everything that CAP_BPF, CAP_PERFMON and",
    "    CAP_CHECKPOINT_RESTORE allow (prefer those);",
    "  - IPC_SET and IPC_RMID on any System V IPC object;",
    "  - exceed the RLIMIT_NPROC limit on processes;",
    "  - operate on trusted and security extended",
    "    attributes;",
    "  - use lookup_dcookie(2);",
    "  - assign the real-time I/O scheduling class",
    "    (ioprio_set);",
    "  - forge the process ID in UNIX socket credentials;",
    "  - exceed the system-wide limit on open files",
    "    (fs.file-max);",
    "  - create namespaces with clone(2) and unshare(2)",
    "    (user namespaces need no capability);",
    "  - join namespaces with setns(2), given the capability",
    "    in the target namespace;",
    "  - read privileged perf event information;",
    "  - call fanotify_init(2);",
    "  - use the privileged KEYCTL_CHOWN and KEYCTL_SETPERM",
    "    operations of keyctl(2);",
    "  - use the MADV_HWPOISON operation of madvise(2);",
    "  - push input into terminals other than its own",
    "    (TIOCSTI);",
    "  - call the obsolete nfsservctl(2) and bdflush(2);",
    "  - use privileged block device ioctls, such as setting",
    "    readahead or flushing buffers;",
    "  - use privileged filesystem ioctls;",
    "  - use the privileged ioctls of /dev/random;",
    "  - install a seccomp(2) filter without no-new-privs;",
    "  - change the allow/deny rules of device cgroups;",
    "  - read a tracee's seccomp filters, and suspend its",
    "    seccomp protection, through ptrace(2);",
    "  - administer many device drivers;",
    "  - change autogroup nice values (/proc/PID/autogroup);",
    "  - issue the VM86_REQUEST_IRQ request of vm86(2).",
};

constexpr char cap_sys_boot[][explain_line_room] = {
    "Allows a process to reboot or kexec_load a new kernel.",
};

constexpr char cap_sys_nice[][explain_line_room] = {
    "Allows a process to override scheduling limits:",
    "  - raise its priority and renice any process;",
    "  - use real-time scheduling; set any process's policy;",
    "  - set CPU affinity and I/O priority of any process;",
    "  - move the memory pages of any process (migrate_pages,",
    "    move_pages, mbind with MPOL_MF_MOVE_ALL).",
};

// RLIMIT_NPROC appears here and under cap_sys_admin because the kernel accepts either capability
// for exceeding it. "--suggest=RLIMIT_NPROC" therefore prints number 21, an empty line and then
// number 24.
constexpr char cap_sys_resource[][explain_line_room] = {
    "Allows a process to exceed or raise resource limits:",
    "  - use the space ext2/ext4 reserve for the superuser;",
    "  - control ext3 journaling with ioctl(2);",
    "  - override disk quota limits;",
    "  - raise its hard resource limits (setrlimit);",
    "  - override RLIMIT_NPROC and the maximum numbers of",
    "    consoles and keymaps;",
    "  - allow more than 64 Hz real-time clock interrupts;",
    "  - set a System V queue's msg_qbytes above msgmnb;",
    "  - pass more file descriptors through UNIX sockets",
    "    than RLIMIT_NOFILE allows;",
    "  - grow pipes above fs.pipe-max-size and exceed the",
    "    POSIX message queue limits (fs.mqueue);",
    "  - use PR_SET_MM, and lower a process's oom_score_adj.",
};

constexpr char cap_sys_time[][explain_line_room] = {
    "Allows a process to change the time of the system:",
    "  - set the system clock (settimeofday, clock_settime,",
    "    adjtimex);",
    "  - set the real-time (hardware) clock.",
};

constexpr char cap_sys_tty_config[][explain_line_room] = {
    "Allows a process to configure terminals:",
    "  - hang up the terminal with vhangup(2);",
    "  - use the privileged ioctls of virtual consoles.",
};

constexpr char cap_mknod[][explain_line_room] = {
    "Allows a process to create device special files with",
    "mknod(2).",
};

constexpr char cap_lease[][explain_line_room] = {
    "Allows a process to take leases on files it does not own.",
};

constexpr char cap_audit_write[][explain_line_room] = {
    "Allows a process to write records to the kernel's audit",
    "log through a netlink socket.",
};

constexpr char cap_audit_control[][explain_line_room] = {
    "Allows a process to enable and disable kernel auditing,",
    "change its filter rules and read its status and rules.",
};

constexpr char cap_setfcap[][explain_line_room] = {
    "Allows a process to set or remove capabilities on any",
    "file (its security.capability extended attribute); the",
    "kernel gives them, within the bounding vector, to",
    "whoever executes the file. Since Linux 5.12 it is also",
    "needed to write a user ID map of a new user namespace",
    "that maps user ID 0 of the parent namespace.",
};

// This is number 32, the first whose status bit lies in the upper half of the 64-bit mask:
// 0x0000000100000000, after 0x0000000080000000 for cap_setfcap. Code that turns these numbers into
// bits must shift a 64-bit value, as status_bit does.
constexpr char cap_mac_override[][explain_line_room] = {
    "Allows a process to override Mandatory Access Control",
    "(MAC) policy. The base kernel enforces no such policy;",
    "a security module may let this capability override its",
    "own, as Smack does.",
};

constexpr char cap_mac_admin[][explain_line_room] = {
    "Allows a process to change the configuration or state",
    "of Mandatory Access Control (MAC). The base kernel has",
    "none to change; a security module such as Smack uses",
    "this capability to guard its policy.",
};

// The value 1 is meant exactly: with kptr_restrict at 2 the kernel hides those addresses even from
// a process that holds this capability.
constexpr char cap_syslog[][explain_line_room] = {
    "Allows a process to perform privileged syslog(2) calls",
    "and see kernel addresses when kptr_restrict is 1.",
};

constexpr char cap_wake_alarm[][explain_line_room] = {
    "Allows a process to set timers that wake the system",
    "(CLOCK_REALTIME_ALARM, CLOCK_BOOTTIME_ALARM).",
};

constexpr char cap_block_suspend[][explain_line_room] = {
    "Allows a process to keep the system from suspending",
    "(the EPOLLWAKEUP flag of epoll(7), wake locks).",
};

// The audit entries are numbers 29, 30 and 37, since the kernel's numbering and not the subject
// decides the place. A search matches parts of words, so "--suggest=multicast" finds this entry
// and also "multicasts" under number 11 and "multicasting" under number 12.
constexpr char cap_audit_read[][explain_line_room] = {
    "Allows a process to read the audit log through a",
    "multicast netlink socket.",
};

constexpr char cap_perfmon[][explain_line_room] = {
    "Allows a process to use performance monitoring: call",
    "perf_event_open(2) with privilege, and use the BPF",
    "operations that bear on performance. It was split off",
    "from CAP_SYS_ADMIN in Linux 5.8.",
};

// Lists nest here: an inner item starts with four spaces and a dash, the same indent as the
// continuation of an outer item, so the dash alone tells them apart. The empty row divides what
// the capability gives by itself from what needs a second one.
constexpr char cap_bpf[][explain_line_room] = {
    "Allows a process to use the privileged operations of",
    "bpf(2). It was split off from CAP_SYS_ADMIN in Linux",
    "5.8, and by itself it lets a process:",
    "  - create BPF maps of every type;",
    "  - use the advanced features of the verifier:",
    "    - indirect access to variables;",
    "    - bounded loops;",
    "    - calls from one BPF function to another;",
    "    - precise tracking of scalar values;",
    "    - larger complexity limits;",
    "    - removal of dead code;",
    "    - further features of later kernels;",
    "  - load BPF Type Format (BTF) data;",
    "  - read the translated and JIT-compiled code of BPF",
    "    programs;",
    "  - use the bpf_spin_lock() helper.",
    "",
    "Some BPF work needs another capability besides, and",
    "some still needs CAP_SYS_ADMIN:",
    "  - with CAP_PERFMON the verifier relaxes further:",
    "    - programs may turn pointers into integers;",
    "    - hardening against speculative execution is",
    "      skipped;",
    "    - bpf_probe_read may read any kernel memory;",
    "    - bpf_trace_printk may print kernel memory;",
    "  - loading tracing programs takes CAP_BPF together",
    "    with CAP_PERFMON;",
    "  - loading networking programs takes CAP_BPF together",
    "    with CAP_NET_ADMIN;",
    "  - CAP_SYS_ADMIN remains necessary to:",
    "    - write user memory with bpf_probe_write_user;",
    "    - walk every loaded program, map, link and BTF",
    "      object and turn their IDs into descriptors.",
};

// Number 40 ends the table. A capability with a higher number gets its own array after this one
// and its own entry() line at the end of ExplainTable.
constexpr char cap_checkpoint_restore[][explain_line_room] = {
    "Allows a process to checkpoint and restore processes:",
    "update kernel.ns_last_pid, choose process IDs with the",
    "set_tid feature of clone3(2), and read the map_files",
    "links of other processes. Split off from CAP_SYS_ADMIN.",
};

// Taking the array by reference keeps its row count in the type, where N is deduced from it; as a
// plain pointer parameter it would lose that count. The row width is part of the type too, so an
// array declared with any other width does not compile here.
template <size_t N>
constexpr ExplainEntry entry(const char (&lines)[N][explain_line_room]) {
    // The array decays to a pointer to its first row, so an entry refers to the text and does not
    // copy it. That is sound because the arrays have static storage and last as long as the
    // program. For cap_chown the count is 2, and lines[1] begins 61 bytes after lines[0].
    return {lines, N};
}

}  // namespace

// The position is the capability number: ExplainTable[21] must be cap_sys_admin, whose status bit
// is 0x200000. Two swapped lines would still compile and print each text under the other's name,
// so insert nothing in the middle and append in the kernel's order. The extern declaration in the
// header is what makes this const array visible to other source files.
const ExplainEntry ExplainTable[] = {
    entry(cap_chown),
    entry(cap_dac_override),
    entry(cap_dac_read_search),
    entry(cap_fowner),
    entry(cap_fsetid),
    entry(cap_kill),
    entry(cap_setgid),
    entry(cap_setuid),
    entry(cap_setpcap),
    entry(cap_linux_immutable),
    entry(cap_net_bind_service),
    entry(cap_net_broadcast),
    entry(cap_net_admin),
    entry(cap_net_raw),
    entry(cap_ipc_lock),
    entry(cap_ipc_owner),
    entry(cap_sys_module),
    entry(cap_sys_rawio),
    entry(cap_sys_chroot),
    entry(cap_sys_ptrace),
    entry(cap_sys_pacct),
    entry(cap_sys_admin),
    entry(cap_sys_boot),
    entry(cap_sys_nice),
    entry(cap_sys_resource),
    entry(cap_sys_time),
    entry(cap_sys_tty_config),
    entry(cap_mknod),
    entry(cap_lease),
    entry(cap_audit_write),
    entry(cap_audit_control),
    entry(cap_setfcap),
    entry(cap_mac_override),
    entry(cap_mac_admin),
    entry(cap_syslog),
    entry(cap_wake_alarm),
    entry(cap_block_suspend),
    entry(cap_audit_read),
    entry(cap_perfmon),
    entry(cap_bpf),
    entry(cap_checkpoint_restore),
};

// The division gives 41, so 0 to 40 are valid indexes. It has to be done here, because the header
// declares the array without a bound and sizeof would not work elsewhere. The cast to int keeps
// comparisons with a capability number signed; against an unsigned length a negative number would
// turn into a huge one. cmd_suggest asks the library for a name for every index below this value
// and calls fail_perror when there is none, so the table must not run past the names the library
// knows.
const int explain_entries = static_cast<int>(sizeof ExplainTable / sizeof ExplainTable[0]);
