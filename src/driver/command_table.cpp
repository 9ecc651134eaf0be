// The one ordered table of commands and the matching rule.
#include <stdio.h>
#include <string.h>

#include "audit.h"
#include "base.h"
#include "command_table.h"
#include "commands.h"
#include "credentials.h"
#include "diagnoses.h"
#include "handoff.h"
#include "report.h"
#include "vectors.h"

namespace {

constexpr size_t keyword_length(const char* keyword) {
    size_t length = 0;
    while (keyword[length] != '\0') ++length;
    return length;
}

// One row per command, written on one call so that the build can read the
// table as it configures the manual page and the completion.
constexpr Row row(const char* keyword, Match match, Handler handler, int usage_rank,
                  const char* usage, const char* summary, Value value = Value::none,
                  StepKind kind = StepKind::change, Diagnosis diagnose = nullptr,
                  Reach reach = Reach::by_kind, Handler subject_handler = nullptr) {
    return {keyword,    keyword_length(keyword),
            match,      handler,
            usage_rank, usage,
            summary,    value,
            kind,       diagnose,
            reach,      subject_handler};
}

}  // namespace

// The order is binding: "--noamb" and "--mode" are prefix rows, so "--modes"
// must come before "--mode".  "--noamb" has no "=" on purpose: every argument
// that begins with those seven characters ("--noambient", "--noambX") lowers
// the ambient vector.  The rows after the last prefix row that could take
// them ("--version", "--help", "-h") shadow nothing.
constexpr Row command_table[] = {
    row("--quiet", Match::exact, cmd_quiet, 350,
        "  --quiet        if first argument skip max cap check",
        "Skip the first-argument check, and pass --quiet to a re-executed copy."),
    row("--drop=", Match::prefix, cmd_drop, 80,
        "  --drop=xxx     drop xxx,... caps from bounding set",
        "Drop capabilities from the bounding vector.", Value::cap_list, StepKind::change,
        diagnose_drop),
    row("--dropped=", Match::prefix, cmd_dropped, 85,
        "  --dropped=xxx  exit 1 if capability xxx not dropped",
        "Assert that a capability is not raised in the bounding vector.", Value::cap_name,
        StepKind::assertion, seen_bounding, Reach::by_kind, cmd_dropped_of),
    row("--has-ambient", Match::exact, cmd_has_ambient, 150,
        "  --has-ambient  exit 1 unless ambient vector supported",
        "Assert that the kernel has an ambient vector.", Value::none, StepKind::assertion,
        seen_ambient_vector, Reach::by_kind, cmd_has_ambient_of),
    row("--addamb=", Match::prefix, cmd_addamb, 10,
        "  --addamb=xxx   add xxx,... capabilities to ambient set",
        "Raise capabilities in the ambient vector.", Value::cap_list, StepKind::change,
        diagnose_addamb),
    row("--delamb=", Match::prefix, cmd_delamb, 70,
        "  --delamb=xxx   remove xxx,... capabilities from ambient",
        "Lower capabilities in the ambient vector.", Value::cap_list, StepKind::change,
        diagnose_delamb),
    row("--noamb", Match::prefix, cmd_noamb, 320,
        "  --noamb        reset (drop) all ambient capabilities", "Lower every ambient capability.",
        Value::none, StepKind::change, diagnose_noamb),
    row("--noenv", Match::exact, cmd_noenv, 330,
        "  --noenv        no fixup of env vars (for --user)",
        "Make later --user= leave HOME and USER alone."),
    row("--inh=", Match::prefix, cmd_inh, 210, "  --inh=xxx      set xxx,.. inheritable set",
        "Replace the inheritable set.", Value::inheritable_list, StepKind::change, diagnose_inh),
    row("--strict", Match::exact, cmd_strict, 380,
        "  --strict       toggle --caps, --drop and --inh fixups",
        "Toggle the cap_setpcap fixup of --caps=, --inh= and --drop=."),
    row("--caps=", Match::prefix, cmd_caps, 30, "  --caps=xxx     set caps as per cap_from_text()",
        "Set the capability sets from a capability text.", Value::set_text, StepKind::change,
        diagnose_caps),
    row("--modes", Match::exact, cmd_modes, 300, "  --modes        list velquor named modes",
        "List the library's modes."),
    row("--mode", Match::prefix, cmd_mode, 290,
        "  --mode         display current velquor mode\n  --mode=<xxx>   set velquor mode to <xxx>",
        "Show the library's mode, or set it with =NAME.", Value::mode_name, StepKind::change,
        diagnose_mode, Reach::shows_or_acts, cmd_mode_of),
    row("--inmode=", Match::prefix, cmd_inmode, 220,
        "  --inmode=<xxx> exit 1 if current mode is not <xxx>", "Assert the library's mode.",
        Value::mode_name, StepKind::assertion, seen_mode, Reach::by_kind, cmd_inmode_of),
    row("--keep=", Match::prefix, cmd_keep, 250, "  --keep=<n>     set keep-capability bit to <n>",
        "Set the keep-capabilities flag.", Value::none, StepKind::change, diagnose_keep),
    row("--chroot=", Match::prefix, cmd_chroot, 40, "  --chroot=path  chroot(2) to this path",
        "Change the root directory.", Value::directory, StepKind::change, diagnose_chroot),
    row("--secbits=", Match::prefix, cmd_secbits, 360,
        "  --secbits=<n>  write a new value for securebits", "Write the securebits.", Value::none,
        StepKind::change, diagnose_secbits),
    row("--forkfor=", Match::prefix, cmd_forkfor, 100,
        "  --forkfor=<n>  fork and make child sleep for <n> sec", "Fork a test child that sleeps.",
        Value::none, StepKind::change, diagnose_number),
    row("--killit=", Match::prefix, cmd_killit, 260, "  --killit=<n>   send signal(n) to child",
        "Signal and reap the test child.", Value::none, StepKind::change, diagnose_number),
    row("--uid=", Match::prefix, cmd_uid, 410,
        "  --uid=<n>      set uid to <n> (hint: id <username>)", "Set the user ids.", Value::none,
        StepKind::change, diagnose_uid),
    row("--cap-uid=", Match::prefix, cmd_cap_uid, 20,
        "  --cap-uid=<n>  use velquor cap_setuid() to change uid",
        "Set the user ids through the library, keeping capabilities.", Value::none,
        StepKind::change, diagnose_cap_uid),
    row("--gid=", Match::prefix, cmd_gid, 110,
        "  --gid=<n>      set gid to <n> (hint: id <username>)", "Set the group ids.", Value::none,
        StepKind::change, diagnose_gid),
    row("--groups=", Match::prefix, cmd_groups, 120, "  --groups=g,... set the supplemental groups",
        "Set the supplementary groups.", Value::groups, StepKind::change, diagnose_groups),
    row("--user=", Match::prefix, cmd_user, 420,
        "  --user=<name>  set uid,gid and groups to that of user",
        "Become a user of the user database.", Value::user, StepKind::change, diagnose_user),
    row("--decode=", Match::prefix, cmd_decode, 60,
        "  --decode=xxx   decode a hex string to a list of caps",
        "Name the capabilities of a hexadecimal mask.", Value::none, StepKind::change,
        diagnose_number, Reach::any),
    // A fact of the kernel, the same for every process.
    row("--supports=", Match::prefix, cmd_supports, 400,
        "  --supports=xxx exit 1 if capability xxx unsupported",
        "Assert that the kernel supports a capability.", Value::cap_name, StepKind::assertion,
        seen_supported, Reach::any),
    row("--print", Match::exact, cmd_print, 340,
        "  --print        display capability relevant state", "Report the whole privilege state."),
    // A preview predicts a start from this process only; the audit judges
    // whichever process is the subject.
    row("--preview=", Match::prefix, cmd_preview, 345,
        "  --preview=path show what program path would start with",
        "Say what a program would start with, and make the next audit judge that.", Value::file,
        StepKind::change, nullptr, Reach::reports),
    row("--audit-max=", Match::prefix, cmd_audit_max, 14,
        "  --audit-max=<s> exit 1 if an audit finding is above severity <s>",
        "Assert that no audit finding is above a severity.", Value::severity, StepKind::assertion,
        nullptr, Reach::any),
    row("--audit", Match::exact, cmd_audit, 12,
        "  --audit        report how exposed the privilege state is",
        "Report the audit findings of the privilege state.", Value::none, StepKind::change, nullptr,
        Reach::any),
    row("--pid=", Match::prefix, cmd_pid, 335,
        "  --pid=<n>      report on process <n> (self: this one)",
        "Make the reports and the assertions speak of another process, or of this one again with self."),
    row("--trace", Match::exact, cmd_trace, 405,
        "  --trace        show what each later command changes",
        "Say on standard error what each later command changes."),
    row("--", Match::exact, cmd_handoff, 450,
        "  --             remaining arguments are for /bin/bash",
        "Replace this process with the shell.", Value::none, StepKind::exec_shell,
        diagnose_hand_off),
    row("==", Match::exact, cmd_handoff, 430,
        "  ==             re-exec(kelrun) with args as for --",
        "Replace this process with a new copy of kelrun.", Value::none, StepKind::exec_self,
        diagnose_hand_off),
    row("-+", Match::exact, cmd_handoff, 460,
        "  -+             cap_launch /bin/bash with remaining args\n                 (without -- [%s] will simply exit(0))",
        "Start the shell as a child and exit with its status.", Value::none, StepKind::launch_shell,
        diagnose_hand_off),
    row("=+", Match::exact, cmd_handoff, 440,
        "  =+             cap_launch kelrun with args as for -+",
        "Start a new copy of kelrun as a child and exit with its status.", Value::none,
        StepKind::launch_self, diagnose_hand_off),
    row("--shell=", Match::prefix, cmd_shell, 370,
        "  --shell=/xx/yy use /xx/yy instead of /bin/bash for --",
        "Set the program that -- and -+ start.", Value::file),
    row("--has-p=", Match::prefix, cmd_has_p, 170,
        "  --has-p=xxx    exit 1 if capability xxx not permitted",
        "Assert that a capability is permitted.", Value::cap_name, StepKind::assertion,
        seen_permitted, Reach::by_kind, cmd_has_p_of),
    row("--has-i=", Match::prefix, cmd_has_i, 160,
        "  --has-i=xxx    exit 1 if capability xxx not inheritable",
        "Assert that a capability is inheritable.", Value::cap_name, StepKind::assertion,
        seen_inheritable, Reach::by_kind, cmd_has_i_of),
    row("--has-a=", Match::prefix, cmd_has_a, 130,
        "  --has-a=xxx    exit 1 if capability xxx not ambient",
        "Assert that a capability is ambient.", Value::cap_name, StepKind::assertion, seen_ambient,
        Reach::by_kind, cmd_has_a_of),
    row("--has-b=", Match::prefix, cmd_has_b, 140,
        "  --has-b=xxx    exit 1 if capability xxx not in bounding set",
        "Assert that a capability is in the bounding vector.", Value::cap_name, StepKind::assertion,
        seen_bounding, Reach::by_kind, cmd_has_b_of),
    row("--is-uid=", Match::prefix, cmd_is_uid, 230, "  --is-uid=<n>   exit 1 if uid != <n>",
        "Assert the real user id.", Value::none, StepKind::assertion, seen_uid, Reach::by_kind,
        cmd_is_uid_of),
    row("--is-gid=", Match::prefix, cmd_is_gid, 240, "  --is-gid=<n>   exit 1 if gid != <n>",
        "Assert the real group id.", Value::none, StepKind::assertion, seen_gid, Reach::by_kind,
        cmd_is_gid_of),
    row("--iab=", Match::prefix, cmd_iab, 200,
        "  --iab=...      use cap_iab_from_text() to set iab", "Set the IAB tuple.",
        Value::iab_text, StepKind::change, diagnose_iab),
    row("--no-new-privs", Match::exact, cmd_no_new_privs, 310,
        "  --no-new-privs set sticky process privilege limiter", "Set no-new-privs.", Value::none,
        StepKind::change, nullptr, Reach::acts),
    row("--has-no-new-privs", Match::exact, cmd_has_no_new_privs, 180,
        "  --has-no-new-privs  exit 1 if privs not limited", "Assert that no-new-privs is set.",
        Value::none, StepKind::assertion, seen_no_new_privs, Reach::by_kind,
        cmd_has_no_new_privs_of),
    row("--license", Match::exact, cmd_license, 270, "  --license      display license info",
        "Print the licence and exit."),
    row("--version", Match::exact, cmd_version, 425, "  --version      display version info",
        "Print the version and exit."),
    row("--explain=", Match::prefix, cmd_explain, 90,
        "  --explain=xxx  explain what capability xxx permits",
        "Explain what a capability permits.", Value::cap_name, StepKind::change, diagnose_cap_name,
        Reach::any),
    row("--suggest=", Match::prefix, cmd_suggest, 390,
        "  --suggest=text search cap descriptions for text", "Search the explanations for a text."),
    row("--current", Match::exact, cmd_current, 50,
        "  --current      show current caps and IAB vectors",
        "Report the capability sets and the IAB tuple."),
    row("--help", Match::exact, cmd_help, 190,
        "  --help, -h     this message (or try 'man kelrun')", "Print the usage text."),
    row("-h", Match::exact, cmd_help, 0, nullptr, "Print the usage text."),
    // Last: every other argument is matched without comparing it with this.
    row("--json", Match::exact, cmd_json, 245,
        "  --json         later reports, audit, preview and trace lines as JSON lines",
        "Make the later reports, audit, preview and trace lines write JSON lines."),
};

const size_t command_count = sizeof command_table / sizeof command_table[0];

namespace {

constexpr size_t row_total = sizeof command_table / sizeof command_table[0];

// Rows are filed by the third byte of their keyword, the first after "--"
// for most: an argument is compared only with the rows whose keyword it
// could start with, each bucket in table order, so that the first of them
// that matches is the first of the whole table that does.  A keyword of
// two bytes files under its terminator, which holds only while such rows
// are exact: "-+x" must not reach a prefix row "-+".
constexpr unsigned char bucket_of(const Row& row) {
    return static_cast<unsigned char>(row.keyword[2]);
}

constexpr bool keywords_can_be_filed() {
    for (const Row& each : command_table)
        if (each.length < 2 || (each.length == 2 && each.match != Match::exact)) return false;
    return row_total < 256;
}
static_assert(keywords_can_be_filed(),
              "every keyword has two bytes or more, and one of two is matched exactly");

struct RowIndex {
    unsigned char start[257];  // bucket b: order[start[b]] up to order[start[b + 1]]
    unsigned char order[row_total];
    // How many first bytes the keyword of order[i] shares with the one
    // before it in its bucket; a bucket's first, with "--" and the
    // bucket's byte.
    unsigned char shared[row_total];
};

constexpr size_t shared_length(const Row& one, const Row& other) {
    size_t i = 0;
    while (i < one.length && i < other.length && one.keyword[i] == other.keyword[i]) ++i;
    return i;
}

// What a keyword shares with "--" followed by its bucket's byte, which
// every argument of the bucket that starts with "--" shares with it.
constexpr size_t shared_with_start(const Row& row) {
    const char start[3] = {'-', '-', row.keyword[2]};
    size_t i = 0;
    while (i < row.length && i < sizeof start && row.keyword[i] == start[i]) ++i;
    return i;
}

constexpr RowIndex file_rows() {
    RowIndex index{};
    unsigned char filed[256] = {};
    for (const Row& each : command_table) ++filed[bucket_of(each)];
    unsigned next = 0;
    for (unsigned bucket = 0; bucket < 256; ++bucket) {
        index.start[bucket] = static_cast<unsigned char>(next);
        next += filed[bucket];
        filed[bucket] = 0;
    }
    index.start[256] = static_cast<unsigned char>(next);
    for (size_t i = 0; i < row_total; ++i) {
        const unsigned char bucket = bucket_of(command_table[i]);
        const unsigned at = index.start[bucket] + filed[bucket]++;
        index.order[at] = static_cast<unsigned char>(i);
        index.shared[at] = static_cast<unsigned char>(
            at > index.start[bucket]
                ? shared_length(command_table[index.order[at - 1]], command_table[i])
                : shared_with_start(command_table[i]));
    }
    return index;
}

constexpr RowIndex row_index = file_rows();

}  // namespace

// The rows of a bucket mostly share a long start ("--has-"): the text is
// compared with each keyword only past what it is known to share with it.
// With "matched" the bytes the text shares with the row before, a row that
// shares fewer with that row shares just those with the text; one that
// shares more differs from the text where the row before did; one that
// shares as many is compared on from there.  Compared here rather than by
// strncmp: the call would cost more than the comparison at every start.
const Row* find_row(char* text, char** value) {
    // What the text shares with "--" and its own third byte, as the
    // bucket's first row is filed.  A text that does not start with "--"
    // may be shorter than every keyword; text[2] is read only within it.
    size_t matched = 3;
    if (text[0] != '-' || text[1] != '-') {
        if (text[0] == '\0' || text[1] == '\0') return nullptr;
        matched = text[0] == '-' ? 1 : 0;
    }
    const unsigned bucket = static_cast<unsigned char>(text[2]);
    for (unsigned i = row_index.start[bucket]; i < row_index.start[bucket + 1]; ++i) {
        const Row& row = command_table[row_index.order[i]];
        const size_t shared = row_index.shared[i];
        if (shared < matched)
            matched = shared;
        else if (shared == matched)
            while (matched < row.length && text[matched] == row.keyword[matched]) ++matched;
        if (matched < row.length) continue;
        if (row.match == Match::exact && text[row.length] != '\0') continue;
        *value = text + row.length;
        return &row;
    }
    return nullptr;
}

namespace {

// Derived here, not in the table: a function's address is no constant in
// every build (the sanitizers').
Reach reach_of(const Row& row, const Arg& arg) {
    if (row.subject_handler)
        return row.reach == Reach::shows_or_acts && arg.value[0] != '\0' ? Reach::acts
                                                                         : Reach::subject;
    return row.reach != Reach::by_kind       ? row.reach
           : row.kind == StepKind::assertion ? Reach::reports
           : row.diagnose                    ? Reach::acts
                                             : Reach::any;
}

}  // namespace

bool speaks_of_subject(const Row& row, const Arg& arg) {
    return reach_of(row, arg) == Reach::subject;
}

void refuse_off_subject(const Row& row, const RunState& state, const Arg& arg) {
    const Reach reach = reach_of(row, arg);
    if (state.subject == 0 || reach == Reach::any || reach == Reach::subject) return;
    const int pid = static_cast<int>(state.subject);
    if (reach == Reach::acts)
        fail("%s acts on this process only, not on process %d\n", arg.text, pid);
    fail("%s speaks of this process only, not of process %d\n", arg.text, pid);
}

namespace {

// A usage line as it is printed: each "%s" stands for argument 0.
void put_usage_lines(const char* lines, const char* argv0) {
    for (const char* at = lines; *at != '\0';) {
        const char* mark = strstr(at, "%s");
        const size_t plain = mark ? static_cast<size_t>(mark - at) : strlen(at);
        fwrite(at, 1, plain, stdout);
        if (!mark) break;
        fputs(argv0, stdout);
        at = mark + 2;
    }
    putchar('\n');
}

}  // namespace

void write_usage_lines(const char* argv0) {
    // The ranks of a few dozen rows: a walk for each is no cost worth
    // sorting for, and the usage text ends the run.
    int printed = 0;
    for (;;) {
        const Row* next = nullptr;
        for (const Row& row : command_table)
            if (row.usage_rank > printed && (!next || row.usage_rank < next->usage_rank))
                next = &row;
        if (!next) return;
        put_usage_lines(next->usage, argv0);
        printed = next->usage_rank;
    }
}
