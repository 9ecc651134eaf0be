// The one ordered table of commands and the matching rule.
#include <string.h>

#include "command_table.h"
#include "commands.h"
#include "credentials.h"
#include "handoff.h"
#include "report.h"
#include "vectors.h"

// The order is binding: "--noamb" and "--mode" are prefixes that would
// swallow other arguments, so "--modes" must come before "--mode".  No
// prefix row swallows "--version", which sits with "--license".
const Row command_table[] = {
    {"--quiet", Match::exact, cmd_quiet},
    {"--drop=", Match::prefix, cmd_drop, Step::drop},
    {"--dropped=", Match::prefix, cmd_dropped, Step::dropped},
    {"--has-ambient", Match::exact, cmd_has_ambient, Step::has_ambient},
    {"--addamb=", Match::prefix, cmd_addamb, Step::ambient_raise},
    {"--delamb=", Match::prefix, cmd_delamb, Step::ambient_lower},
    {"--noamb", Match::prefix, cmd_noamb, Step::ambient_lower},
    {"--noenv", Match::exact, cmd_noenv},
    {"--inh=", Match::prefix, cmd_inh, Step::inh},
    {"--strict", Match::exact, cmd_strict},
    {"--caps=", Match::prefix, cmd_caps, Step::caps},
    {"--modes", Match::exact, cmd_modes},
    {"--mode", Match::prefix, cmd_mode, Step::mode},
    {"--inmode=", Match::prefix, cmd_inmode, Step::inmode},
    {"--keep=", Match::prefix, cmd_keep, Step::keep},
    {"--chroot=", Match::prefix, cmd_chroot, Step::chroot},
    {"--secbits=", Match::prefix, cmd_secbits, Step::secbits},
    {"--forkfor=", Match::prefix, cmd_forkfor},
    {"--killit=", Match::prefix, cmd_killit},
    {"--uid=", Match::prefix, cmd_uid, Step::uid},
    {"--cap-uid=", Match::prefix, cmd_cap_uid, Step::cap_uid},
    {"--gid=", Match::prefix, cmd_gid, Step::gid},
    {"--groups=", Match::prefix, cmd_groups, Step::groups},
    {"--user=", Match::prefix, cmd_user, Step::user},
    {"--decode=", Match::prefix, cmd_decode},
    {"--supports=", Match::prefix, cmd_supports, Step::supports},
    {"--print", Match::exact, cmd_print},
    {"--trace", Match::exact, cmd_trace},
    {"--", Match::exact, cmd_handoff, Step::handoff_shell},
    {"==", Match::exact, cmd_handoff, Step::handoff_self},
    {"-+", Match::exact, cmd_handoff, Step::handoff_shell},
    {"=+", Match::exact, cmd_handoff, Step::handoff_self},
    {"--shell=", Match::prefix, cmd_shell},
    {"--has-p=", Match::prefix, cmd_has_p, Step::has_p},
    {"--has-i=", Match::prefix, cmd_has_i, Step::has_i},
    {"--has-a=", Match::prefix, cmd_has_a, Step::has_a},
    {"--has-b=", Match::prefix, cmd_has_b, Step::has_b},
    {"--is-uid=", Match::prefix, cmd_is_uid, Step::is_uid},
    {"--is-gid=", Match::prefix, cmd_is_gid, Step::is_gid},
    {"--iab=", Match::prefix, cmd_iab, Step::iab},
    {"--no-new-privs", Match::exact, cmd_no_new_privs, Step::no_new_privs},
    {"--has-no-new-privs", Match::exact, cmd_has_no_new_privs, Step::has_no_new_privs},
    {"--license", Match::exact, cmd_license},
    {"--version", Match::exact, cmd_version},
    {"--explain=", Match::prefix, cmd_explain},
    {"--suggest=", Match::prefix, cmd_suggest},
    {"--current", Match::exact, cmd_current},
};

const size_t command_count = sizeof command_table / sizeof command_table[0];

const Row* find_row(char* text, char** value) {
    for (const Row& row : command_table) {
        const size_t length = strlen(row.keyword);
        if (strncmp(text, row.keyword, length) != 0) continue;
        if (row.match == Match::exact && text[length] != '\0') continue;
        *value = text + length;
        return &row;
    }
    return nullptr;
}

bool first_check_applies(const Row* row) { return row == nullptr || row->handler != cmd_quiet; }
