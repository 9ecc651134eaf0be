// Private to the accounts: the passwd and group files format, read
// strictly.  A line that breaks a rule is not an entry, so no malformed
// line can ever yield an id.
#ifndef KELRUN_ACCOUNTS_FILES_FORMAT_H
#define KELRUN_ACCOUNTS_FILES_FORMAT_H

#include <stddef.h>
#include <sys/types.h>

#include "account_file.h"

// name:password:uid:gid:gecos:home[:shell]
struct PasswdLine {
    const char* name;
    uid_t uid;
    gid_t gid;
    const char* home;
};

// name:password:gid[:member,member,...]
struct GroupLine {
    const char* name;
    gid_t gid;
    const char* members;  // the member list as written, commas and all
};

// Cuts LINE (LENGTH bytes, its newline included or not) into fields in
// place; false when it is not an entry.
bool parse_passwd_line(char* line, size_t length, PasswdLine* entry);
bool parse_group_line(char* line, size_t length, GroupLine* entry);

// True when NAME is one of the members of a group line's list.
bool lists_member(const char* members, const char* name);

enum class NextLine { entry, end, failed };

// The next entry of the file, skipping every line that is not one;
// failed leaves the fault in FILE.  The entry's texts live in the file's
// buffer until the next call.
NextLine read_passwd(AccountFile& file, PasswdLine* entry);
NextLine read_group(AccountFile& file, GroupLine* entry);

// Lookups by name in one pass, for big files: a line is parsed only when
// it could be the entry looked for by the rules above, and every other
// line is passed over unparsed.  The first entry of a name wins.

// The first passwd entry named NAME.
NextLine find_passwd_named(AccountFile& file, const char* name, PasswdLine* entry);

// The next group entry that lists NAME as a member.
NextLine find_group_listing(AccountFile& file, const char* name, GroupLine* entry);

// The first group entry of each of NAMES[0, COUNT): GIDS[i] and FOUND[i]
// for NAMES[i], names given twice found together.  TABLE is room for
// name_table_size(COUNT) entries.  The pass ends early, as entry, once
// every name is found; end when the file ended first.
size_t name_table_size(size_t count);
NextLine find_groups_named(AccountFile& file, const char* const* names, size_t count, size_t* table,
                           gid_t* gids, bool* found);

// What one line of nsswitch.conf says about the group database's sources.
enum class GroupSources { other_line, all_enumerate, some_do_not };

// files, compat and systemd list every group they know when walked; any
// other service may answer a lookup by id for a group no walk shows.
GroupSources read_group_sources(char* line);

#endif
