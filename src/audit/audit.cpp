// "--audit", "--audit-max=" and "--preview=": the findings as lines a
// script reads, the gate on them, and what a program would start with.
#include "audit.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "audit_state.h"
#include "base.h"
#include "caplib.h"
#include "exec_reasons.h"

namespace {

// The state the audit judges: this process's, or after "--preview=" the
// one its program would start with (false when the kernel would refuse
// it, and the audit is then of this process, which stays as it is).
bool audited_state(RunState& run, AuditState& now, AuditState& judged) {
    read_audit_state(now);
    judged = now;
    const char* path = run.preview;
    run.preview = nullptr;
    if (!path) return false;
    const ExecOutcome next = predict_exec(exec_state_of(now.shot), path);
    if (next.error == 0) judged = started_state(now, next);
    judged.start_unread = next.file_unread;
    return next.error == 0;
}

// Another process is judged as a state this one does not hold: only the
// files' modes tell what its groups reach.  A preview stays for the next
// audit of this process, whose start it predicts.
void collect_subject(pid_t pid, Findings& found) {
    ProcessState process;
    AuditState state;
    read_subject_audit_state(pid, state, process);
    find_exposures(state, true, found);
    release_subject_state(state);
}

void collect(RunState& run, Findings& found) {
    if (run.subject != 0) return collect_subject(run.subject, found);
    AuditState now, judged;
    const bool predicted = audited_state(run, now, judged);
    find_exposures(judged, predicted, found);
    release_snapshot(now.shot);
}

// Findings arrays are large: one a run, never on the stack.
Findings found;

Severity worst_of(const Findings& list) {
    return list.count ? list.list[0].severity : Severity::info;
}

// A finding as the gate's message names it: a capability by its name, an
// unobservable fact as "unobservable FACT", any other by its id.
const char* label_of(const Finding& f, char (&label)[64]) {
    const bool cap = strcmp(f.id, "cap") == 0;
    if (!cap && strcmp(f.id, "unobservable") != 0) return f.id;
    const char* key = strstr(f.keys, cap ? " name=" : " fact=");
    if (!key) return f.id;
    const char* value = strchr(key, '=') + 1;
    const int length = static_cast<int>(strcspn(value, " "));
    snprintf(label, sizeof label, "%s%.*s", cap ? "" : "unobservable ", length, value);
    return label;
}

void put_mask(char* text, size_t room, uint64_t mask) {
    size_t used = 0;
    text[0] = '\0';
    for (int cap = 0; cap < 64 && used < room; ++cap) {
        if (!(mask & cap_bit(cap))) continue;
        CapDigits digits;
        used += static_cast<size_t>(
            snprintf(text + used, room - used, "%s%s", used ? "," : "", cap_label(cap, digits)));
    }
    if (!used) snprintf(text, room, "none");
}

struct Masks {
    char text[5][2048];
};

void say_state(const char* path, const ExecState& s) {
    static Masks m;
    const uint64_t masks[] = {s.effective, s.permitted, s.inheritable, s.bounding, s.ambient};
    for (int n = 0; n < 5; ++n) put_mask(m.text[n], sizeof m.text[n], masks[n]);
    say_stdout(
        "preview: [%s] starts with e=%s p=%s i=%s bounding=%s ambient=%s uid=%u,%u,%u gid=%u,%u,%u groups=",
        path, m.text[0], m.text[1], m.text[2], m.text[3], m.text[4], s.uid[0], s.uid[1], s.uid[2],
        s.gid[0], s.gid[1], s.gid[2]);
    // Every group, however many the kernel allows: a list cut short would
    // end in a wrong id.
    for (int n = 0; n < s.group_count; ++n)
        say_stdout("%s%u", n ? "," : "", static_cast<unsigned>(s.groups[n]));
    say_stdout("\n");
}

void say_preview(const char* path, const ExecState& before, const ExecOutcome& next) {
    say_state(path, next.state);
    static Masks lost;
    put_mask(lost.text[0], sizeof lost.text[0], before.permitted & ~next.state.permitted);
    put_mask(lost.text[1], sizeof lost.text[1], before.ambient & ~next.state.ambient);
    say_stdout("preview: [%s] loses p=%s ambient=%s\n", path, lost.text[0], lost.text[1]);
    if (next.set_id_ignored)
        say_stdout("preview: [%s] set-id bits ignored under no-new-privs\n", path);
    if (next.caps_ignored)
        say_stdout("preview: [%s] file capabilities ignored under no-new-privs\n", path);
    if (next.set_id_voided)
        say_stdout("preview: [%s] set-id bits ignored on a nosuid mount\n", path);
    if (next.caps_voided)
        say_stdout("preview: [%s] file capabilities ignored on a nosuid mount\n", path);
}

}  // namespace

void cmd_audit(RunState& run, const Arg&) {
    collect(run, found);
    int counts[severity_count] = {};
    for (int n = 0; n < found.count; ++n) {
        const Finding& f = found.list[n];
        ++counts[static_cast<int>(f.severity)];
        if (run.json)
            json_finding(f);
        else
            say_stdout("audit: %s %s%s\n", severity_name(f.severity), f.id, f.keys);
    }
    const char* worst = found.count ? severity_name(worst_of(found)) : "none";
    if (run.json) return json_summary(worst, counts);
    say_stdout("audit: summary worst=%s critical=%d high=%d medium=%d low=%d info=%d\n", worst,
               counts[4], counts[3], counts[2], counts[1], counts[0]);
}

void cmd_audit_max(RunState& run, const Arg& arg) {
    Severity most;
    // No system call refused either: no error number goes with them.
    errno = 0;
    if (!severity_from_name(arg.value, &most))
        return refuse(
            run, "kelrun: unknown severity '%s' (severities: critical, high, medium, low, info)\n",
            arg.value);
    collect(run, found);
    const Severity worst = worst_of(found);
    if (found.count == 0 || worst <= most) return;
    // The worst findings by name; an unobservable fact is among them when
    // it could hide one as bad.
    char names[1024] = "";
    int shown = 0;
    for (int n = 0; n < found.count && found.list[n].severity == worst; ++n) {
        if (shown == 8) {
            strcat(names, ", ...");
            break;
        }
        char label[64];
        const size_t used = strlen(names);
        snprintf(names + used, sizeof names - used, "%s%s", shown ? ", " : "",
                 label_of(found.list[n], label));
        ++shown;
    }
    errno = 0;
    refuse(run, "kelrun: audit finds %s above %s: %s\n", severity_name(worst), severity_name(most),
           names);
}

void cmd_preview(RunState& run, const Arg& arg) {
    // An earlier preview is not the one the next audit judges: after a
    // refused one, that audit is of this process.
    run.preview = nullptr;
    AuditState now;
    read_audit_state(now);
    const ExecState before = exec_state_of(now.shot);
    const ExecOutcome next = predict_exec(before, arg.value);
    const bool bounding = next.why == ExecRefusal::file_caps_beyond_bounding;
    if (next.error != 0 && run.json)
        json_preview_refused(arg.value, next.error, strerror(next.error), bounding);
    else if (next.error != 0)
        say_stdout(
            "preview: [%s] would be refused (%s)%s\n", arg.value, strerror(next.error),
            bounding ? ": the bounding vector does not allow all of its file capabilities" : "");
    else if (run.json)
        json_preview(arg.value, before, next);
    else
        say_preview(arg.value, before, next);
    release_snapshot(now.shot);
    // A refusal execve never gives (a filter's) leaves the start unknown,
    // for the next audit to say.
    if (next.error == 0 || next.file_unread) run.preview = arg.value;
}
