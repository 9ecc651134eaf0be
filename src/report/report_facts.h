// Private to the report: what it says of the process it speaks of, which
// the text and the JSON form both print.
#ifndef KELRUN_REPORT_REPORT_FACTS_H
#define KELRUN_REPORT_REPORT_FACTS_H

#include <stdlib.h>
#include <sys/types.h>

#include "base.h"
#include "caplib.h"

// What the report says of the process it speaks of.  For this process the
// report fills it piece by piece, each just before the lines that need it,
// so that a read that ends the run never swallows lines already made; for
// another process it is filled from one read of that process.  Both are
// then printed by the same code.
struct ReportFacts {
    CapSetPtr caps;
    CapIabPtr iab;
    bool has_ambient = false;  // the kernel has an ambient vector
    // False for another process: the kernel shows neither its securebits
    // nor its keep-caps flag.
    bool securebits_known = true;
    int securebits = 0;  // negative: the kernel has no securebits
    int keep_caps = 0;   // read only when it has none
    int no_new_privs = 0;
    uid_t uid = 0, euid = 0;
    gid_t gid = 0;
    gid_t* groups = nullptr;
    size_t group_count = 0;
    bool groups_known = true;  // false when the kernel would not say
    bool mode_known = true;    // the mode rests on the securebits
    cap_mode_t mode = CAP_MODE_MIXED;
    ReportFacts() = default;
    ReportFacts(const ReportFacts&) = delete;
    ReportFacts& operator=(const ReportFacts&) = delete;
    ~ReportFacts() { free(groups); }
};

// The name of user uid, or the marker of an unnamed, unreadable or
// unmapped one (group_names.h).
const char* user_name(uid_t uid);

// The one JSON object of "--current" and of "--print".
void json_current(const RunState& state, const ReportFacts& facts);
void json_state(const RunState& state, const ReportFacts& facts);

#endif
