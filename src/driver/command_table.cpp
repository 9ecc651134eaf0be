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
