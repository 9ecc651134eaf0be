// kelrun: each argument is one command, run at once, strictly left to right.
#include <stdio.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base.h"
#include "caplib.h"
#include "command_table.h"
#include "diagnoses.h"
#include "handoff.h"
#include "mistakes.h"
#include "snapshot.h"
#include "trace.h"
#include "usage.h"

namespace {

// Warns when the library has no name for the kernel's highest capability:
// the tool is then older than the kernel it runs on.
void check_highest_name() {
    const int highest = kernel_cap_count() - 1;
    if (!cap_static_name(highest))
        printf("WARNING: velquor needs an update (cap=%d should have a name).\n", highest);
}

// Installed set-uid or set-gid, the tool would give whoever runs it the
// file owner's privileges: it changes ids and capabilities on request and
// starts a shell.  The kernel marks a start secure (AT_SECURE) whenever the
// effective ids differ from the real ones, so an ordinary start costs no
// system call.  It also marks a start that file capabilities raised: that
// one keeps the caller's ids and runs, since an administrator may give the
// binary a capability on purpose.  A caller that already had its ids apart
// (a set-uid program of its own starting this one) runs as well: it holds
// them already.  Refused are an effective id that this program's own file
// gave, and a start whose file cannot be looked at.
bool started_set_id() {
    if (getauxval(AT_SECURE) == 0) return false;
    uid_t real_uid, effective_uid, saved_uid;
    gid_t real_gid, effective_gid, saved_gid;
    if (getresuid(&real_uid, &effective_uid, &saved_uid) != 0 ||
        getresgid(&real_gid, &effective_gid, &saved_gid) != 0)
        return true;
    if (real_uid == effective_uid && real_gid == effective_gid) return false;
    // The kernel's link to the very file it started, whatever path was used.
    struct stat file;
    if (stat("/proc/self/exe", &file) != 0) return true;
    return ((file.st_mode & S_ISUID) && file.st_uid == effective_uid &&
            real_uid != effective_uid) ||
           ((file.st_mode & S_ISGID) && file.st_gid == effective_gid && real_gid != effective_gid);
}

// A refused command: its handler wrote the fixed message.  Its reasons,
// worked out only now, from the state as the refusal left it, follow on
// one line: the trace's, or else the reason line (an assertion that does
// not hold says nothing more untraced).
[[noreturn]] void explain_refusal(const RunState& state, const Arg& arg, const Row& row,
                                  bool traced) {
    // A message the handler wrote on standard output comes first.
    flush_output();
    if (traced || row.kind != StepKind::assertion) {
        // Another process's reasons are those of the state its command
        // judged: read again, it may have changed in between.
        Snapshot own;
        if (!state.subject_state) take_snapshot(own);
        const Snapshot& now = state.subject_state ? *state.subject_state : own;
        if (traced)
            trace_refusal(state, arg, row.kind, row.diagnose, now);
        else
            write_reason_line(state, arg.text, row.diagnose, now);
    }
    finish(1);
}

// Commands that speak of another process judge one read of its state,
// which lasts until the next command: every command while another process
// is the subject, "--pid=" among them, comes through here, so that no
// later one (of this process) is given it.  Such a command runs as its row
// with the subject handler in place of its own (in the caller's copy), so
// that an ordinary run pays nothing for it at each command.
const Row* read_subject(RunState& state, const Row& row, const Arg& arg, Snapshot& shot,
                        Row& copy) {
    if (state.subject_state) release_snapshot(shot);
    state.subject_state = nullptr;
    refuse_off_subject(row, state, arg);
    if (!speaks_of_subject(row, arg)) return &row;
    take_process_snapshot(state.subject, shot);
    state.subject_state = &shot;
    copy = row;
    copy.handler = row.subject_handler;
    return &copy;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
    if (started_set_id())
        fail(
            "kelrun: refusing to run set-uid or set-gid: remove the set-id bits (chmod u-s,g-s) and run it as root, through sudo or su\n");
    // Laid out when the program is built, not at every start.
    constinit static RunState state;
    state.trace = state.trace_inherited = trace_wanted_by_environment(envp);
    // The buffering is chosen before anything can be written: before the
    // first command that is not "--quiet", which writes nothing, so that a
    // run of it alone does not pay for the choice.
    bool buffered = false;
    Arg arg{argc, argv, envp, 0, nullptr, nullptr};
    Snapshot subject;
    Row subject_row;
    for (int index = 1; index < argc; ++index) {
        arg.index = index;
        arg.text = argv[index];
        arg.value = nullptr;
        const Row* row = find_row(arg.text, &arg.value);
        if (!buffered && !is_quiet(row)) {
            buffer_output();
            buffered = true;
        }
        if (index == 1 && first_check_applies(row)) check_highest_name();
        if (row == nullptr)
            reject_unknown_command(arg,
                                   hint_for_unknown(arg.text, index > 1 ? argv[index - 1] : nullptr,
                                                    argv[index + 1], names_program));
        if (state.subject != 0) row = read_subject(state, *row, arg, subject, subject_row);
        // A command that turns the trace on is not traced itself.
        const bool traced = state.trace;
        if (traced) trace_begin(state, arg, row->kind);
        // The record starts empty; after a command it holds that one's value.
        if (index > 1) state.read = {};
        row->handler(state, arg);
        if (state.usage_due) print_usage(arg);
        if (state.hand_off.path) {
            if (traced) trace_hand_off(state, arg, row->kind);
            carry_out_hand_off(state);
        }
        if (state.refusal.due) explain_refusal(state, arg, *row, traced);
        if (traced) trace_end();
    }
    // The last command's read of another process, when it spoke of one.
    if (state.subject_state) release_snapshot(subject);
    // Every command that may write chose the buffering first: without
    // one, nothing was written.
    if (buffered) flush_output();
    return leave_main(0);
}
