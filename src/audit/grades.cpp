// The grading table, one entry per capability number from cap_chown up, in
// the order of the explanation table (src/report/explain_table.cpp), which
// says what each capability permits; here is only what that gives an
// attacker who holds it (capabilities(7)).  Constant data: nothing runs at
// start-up.
#include "grades.h"

#include <string.h>

namespace {

constexpr Severity critical = Severity::critical, high = Severity::high, medium = Severity::medium,
                   low = Severity::low;

// bpf and perfmon together load tracing programs that read and write
// kernel memory; each alone is less.
constexpr int cap_perfmon = 38, cap_bpf = 39;

constexpr CapGrade grade_table[] = {
    // cap_chown: take ownership of /etc/shadow or a root program.
    {critical, "own-any-file", -1, critical},
    // cap_dac_override: write /etc/passwd, /etc/shadow, any program.
    {critical, "write-any-file", -1, critical},
    // cap_dac_read_search: read /etc/shadow and keys; open_by_handle_at
    // leaves a container's root.
    {critical, "read-any-file", -1, critical},
    // cap_fowner: chmod any file, a root program to set-uid.
    {critical, "chmod-any-file", -1, critical},
    // cap_fsetid: a written set-id program keeps its bits.
    {medium, "keep-set-id-bits", -1, medium},
    // cap_kill: signal any process, a root daemon included.
    {medium, "signal-any-process", -1, medium},
    // cap_setgid: become group shadow, disk or 0.
    {critical, "become-any-group", -1, critical},
    // cap_setuid: become uid 0.
    {critical, "become-any-user", -1, critical},
    // cap_setpcap: raise any bounding capability into the inheritable set,
    // clear the securebits.
    {high, "raise-inheritable", -1, high},
    // cap_linux_immutable: change immutable and append-only files.
    {medium, "change-immutable-files", -1, medium},
    // cap_net_bind_service: bind ports below 1024.
    {low, "bind-low-ports", -1, low},
    // cap_net_broadcast: broadcast and listen to multicast.
    {low, "broadcast", -1, low},
    // cap_net_admin: routes, firewall, interfaces, and much kernel code.
    {high, "configure-network", -1, high},
    // cap_net_raw: raw sockets, forged packets.
    {medium, "raw-sockets", -1, medium},
    // cap_ipc_lock: lock memory.
    {low, "lock-memory", -1, low},
    // cap_ipc_owner: any System V IPC object.
    {medium, "any-ipc-object", -1, medium},
    // cap_sys_module: load kernel code.
    {critical, "load-kernel-modules", -1, critical},
    // cap_sys_rawio: I/O ports, /dev/mem, raw disk commands.
    {critical, "raw-io", -1, critical},
    // cap_sys_chroot: a root of one's own with a hard link to a set-uid
    // program and a library of one's own.
    {high, "chroot-set-id-programs", -1, high},
    // cap_sys_ptrace: inject code into any process, root's included.
    {critical, "trace-any-process", -1, critical},
    // cap_sys_pacct: process accounting.
    {low, "process-accounting", -1, low},
    // cap_sys_admin: mounts, namespaces, and most of what root does.
    {critical, "administer-system", -1, critical},
    // cap_sys_boot: kexec_load starts a kernel of one's own.
    {critical, "load-new-kernel", -1, critical},
    // cap_sys_nice: priorities and CPU affinity of any process.
    {low, "raise-priority", -1, low},
    // cap_sys_resource: past resource limits and reserved space.
    {medium, "override-limits", -1, medium},
    // cap_sys_time: set the clock (certificates, logs, tokens).
    {medium, "set-clock", -1, medium},
    // cap_sys_tty_config: vhangup and terminal configuration.
    {low, "configure-terminals", -1, low},
    // cap_mknod: a device node of a disk, read with the file's group.
    {high, "create-device-nodes", -1, high},
    // cap_lease: leases on any file.
    {low, "lease-any-file", -1, low},
    // cap_audit_write: forge audit records.
    {low, "write-audit-log", -1, low},
    // cap_audit_control: switch auditing off.
    {medium, "control-audit", -1, medium},
    // cap_setfcap: give a file every capability, then run it.
    {critical, "set-file-capabilities", -1, critical},
    // cap_mac_override: past the mandatory access control.
    {high, "override-mac", -1, high},
    // cap_mac_admin: change the mandatory access control's policy.
    {high, "configure-mac", -1, high},
    // cap_syslog: kernel log and kernel addresses.
    {medium, "read-kernel-log", -1, medium},
    // cap_wake_alarm: wake the system.
    {low, "wake-system", -1, low},
    // cap_block_suspend: keep the system from suspending.
    {low, "block-suspend", -1, low},
    // cap_audit_read: read the audit log.
    {low, "read-audit-log", -1, low},
    // cap_perfmon: performance monitoring of any process.
    {medium, "monitor-performance", cap_bpf, critical},
    // cap_bpf: BPF maps and programs.
    {high, "load-bpf-programs", cap_perfmon, critical},
    // cap_checkpoint_restore: choose pids, read map_files.
    {medium, "checkpoint-restore", -1, medium},
};

constexpr CapGrade ungraded = {high, "unknown-capability", -1, high};

constexpr const char* severity_names[severity_count] = {"info", "low", "medium", "high",
                                                        "critical"};

}  // namespace

const int cap_grade_entries = sizeof grade_table / sizeof grade_table[0];

const CapGrade& cap_grade(int cap) {
    return cap >= 0 && cap < cap_grade_entries ? grade_table[cap] : ungraded;
}

const char* severity_name(Severity severity) { return severity_names[static_cast<int>(severity)]; }

bool severity_from_name(const char* text, Severity* severity) {
    for (int n = 0; n < severity_count; ++n)
        if (strcmp(text, severity_names[n]) == 0) return *severity = static_cast<Severity>(n), true;
    return false;
}

Severity lowered(Severity severity, int steps, Severity floor) {
    const int level = static_cast<int>(severity) - steps;
    return level < static_cast<int>(floor) ? floor : static_cast<Severity>(level);
}
