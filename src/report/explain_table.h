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

// Capabilities 0 (cap_chown) to 40 (cap_checkpoint_restore).
inline constexpr int explain_entries = 41;

extern const ExplainEntry ExplainTable[explain_entries];

#endif
