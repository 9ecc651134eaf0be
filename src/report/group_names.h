// Private to the report: the supplementary groups with their names.
#ifndef KELRUN_REPORT_GROUP_NAMES_H
#define KELRUN_REPORT_GROUP_NAMES_H

#include <stddef.h>
#include <sys/types.h>

// The text the report shows for an id the database does not name.
inline constexpr char unnamed[] = "???";
// And for an id whose name could not be read: not the same as none.
inline constexpr char unreadable[] = "<unreadable>";
// The text it shows for an id the user namespace does not map.
inline constexpr char unmapped_mark[] = "<unmapped>";

// The group-database name of gid, unnamed, unreadable, or unmapped_mark.
const char* group_name(gid_t gid);

// Calls visit(context, gid, name) for every id of list, in order, name as
// group_name gives it (one of the marks above where it has none), looked up
// as cheaply as the list's length allows.
using GroupVisit = void (*)(void* context, gid_t gid, const char* name);
void name_groups(const gid_t* list, size_t count, GroupVisit visit, void* context);

struct ReportText;

// "%u(%s)" for every id of list, in order, separated by commas.
void put_named_groups(ReportText& out, const gid_t* list, size_t count);

#endif
