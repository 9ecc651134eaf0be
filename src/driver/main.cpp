// kelrun: each argument is one command, run at once, strictly left to right.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "caplib/caplib.h"
#include "credentials/credentials.h"
#include "driver/commands.h"
#include "driver/driver.h"
#include "handoff/handoff.h"
#include "report/report.h"
#include "vectors/vectors.h"

namespace {

enum class Match { exact, prefix };

struct Row {
    const char* keyword;
    Match match;
    Handler handler;
};

// The order is binding: "--noamb" and "--mode" are prefixes that would
// swallow other arguments, so "--modes" must come before "--mode".
constexpr Row command_table[] = {
    {"--quiet", Match::exact, cmd_quiet},
    {"--drop=", Match::prefix, cmd_drop},
    {"--dropped=", Match::prefix, cmd_dropped},
    {"--has-ambient", Match::exact, cmd_has_ambient},
    {"--addamb=", Match::prefix, cmd_addamb},
    {"--delamb=", Match::prefix, cmd_delamb},
    {"--noamb", Match::prefix, cmd_noamb},
    {"--noenv", Match::exact, cmd_noenv},
    {"--inh=", Match::prefix, cmd_inh},
    {"--strict", Match::exact, cmd_strict},
    {"--caps=", Match::prefix, cmd_caps},
    {"--modes", Match::exact, cmd_modes},
    {"--mode", Match::prefix, cmd_mode},
    {"--inmode=", Match::prefix, cmd_inmode},
    {"--keep=", Match::prefix, cmd_keep},
    {"--chroot=", Match::prefix, cmd_chroot},
    {"--secbits=", Match::prefix, cmd_secbits},
    {"--forkfor=", Match::prefix, cmd_forkfor},
    {"--killit=", Match::prefix, cmd_killit},
    {"--uid=", Match::prefix, cmd_uid},
    {"--cap-uid=", Match::prefix, cmd_cap_uid},
    {"--gid=", Match::prefix, cmd_gid},
    {"--groups=", Match::prefix, cmd_groups},
    {"--user=", Match::prefix, cmd_user},
    {"--decode=", Match::prefix, cmd_decode},
    {"--supports=", Match::prefix, cmd_supports},
    {"--print", Match::exact, cmd_print},
    {"--", Match::exact, cmd_handoff},
    {"==", Match::exact, cmd_handoff},
    {"-+", Match::exact, cmd_handoff},
    {"=+", Match::exact, cmd_handoff},
    {"--shell=", Match::prefix, cmd_shell},
    {"--has-p=", Match::prefix, cmd_has_p},
    {"--has-i=", Match::prefix, cmd_has_i},
    {"--has-a=", Match::prefix, cmd_has_a},
    {"--has-b=", Match::prefix, cmd_has_b},
    {"--is-uid=", Match::prefix, cmd_is_uid},
    {"--is-gid=", Match::prefix, cmd_is_gid},
    {"--iab=", Match::prefix, cmd_iab},
    {"--no-new-privs", Match::exact, cmd_no_new_privs},
    {"--has-no-new-privs", Match::exact, cmd_has_no_new_privs},
    {"--license", Match::exact, cmd_license},
    {"--explain=", Match::prefix, cmd_explain},
    {"--suggest=", Match::prefix, cmd_suggest},
    {"--current", Match::exact, cmd_current},
};

// The value of a matching row (the text after a prefix keyword, the end of
// the argument for an exact one), or null when the row does not match.
char* match_row(const Row& row, char* text) {
    const size_t length = strlen(row.keyword);
    if (strncmp(text, row.keyword, length) != 0) return nullptr;
    if (row.match == Match::exact && text[length] != '\0') return nullptr;
    return text + length;
}

// Warns when the library has no name for the kernel's highest capability:
// the tool is then older than the kernel it runs on.
void check_highest_name() {
    const int highest = cap_max_bits() - 1;
    cap_text_ptr name(cap_to_name(highest));
    if (!name) fail_perror("obtaining highest capability name");
    if (name.get()[0] != 'c') printf("WARNING: velquor needs an update (cap=%d should have a name).\n", highest);
}

void dispatch(RunState& state, Arg& arg) {
    for (const Row& row : command_table) {
        if (char* value = match_row(row, arg.text)) {
            arg.value = value;
            row.handler(state, arg);
            return;
        }
    }
    print_usage(arg);
}

}  // namespace

int main(int argc, char** argv, char** envp) {
    RunState state;
    for (int index = 1; index < argc; ++index) {
        Arg arg{argc, argv, envp, index, argv[index], nullptr};
        if (strcmp(arg.text, "--quiet") == 0) {
            state.quiet = true;
            continue;
        }
        if (index == 1) check_highest_name();
        dispatch(state, arg);
    }
    finish(0);
}
