// What each capability permits, in words an administrator can act on:
// one entry per Linux capability number, each a list of lines of at most
// 60 characters; an empty line separates paragraphs.
#ifndef KELRUN_REPORT_EXPLAIN_TABLE_H
#define KELRUN_REPORT_EXPLAIN_TABLE_H

#include <stddef.h>

struct ExplainEntry {
    const char* const* lines;
    size_t count;
};

// Capabilities 0 (cap_chown) upwards, one entry for every capability the
// library names; explain_entries is the table's own length.
extern const ExplainEntry ExplainTable[];
extern const int explain_entries;

#endif
