// What each capability permits, in words an administrator can act on:
// one entry per Linux capability number, each a list of lines of at most
// 60 characters; an empty line separates paragraphs.
#ifndef KELRUN_REPORT_EXPLAIN_TABLE_H
#define KELRUN_REPORT_EXPLAIN_TABLE_H

#include <stddef.h>

// Each line is kept in an array of its own rather than behind a pointer: a
// table of hundreds of pointers would cost a relocation each at every
// start of the position-independent program, explanation asked for or not.
inline constexpr size_t explain_line_room = 61;

struct ExplainEntry {
    const char (*lines)[explain_line_room];
    size_t count;
};

// Capabilities 0 (cap_chown) upwards, one entry for every capability the
// library names; explain_entries is the table's own length.
extern const ExplainEntry ExplainTable[];
extern const int explain_entries;

#endif
