// "--decode=", "--explain=" and "--suggest=": help about capabilities in
// general, independent of the process's own state.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base.h"
#include "caplib.h"
#include "explain_table.h"
#include "json.h"
#include "report.h"

namespace {

// The bit a capability occupies in the kernel's 64-bit status masks; a
// number past 63 has none, so it shows as an empty mask rather than as
// the bit of some other capability.
unsigned long long status_bit(cap_value_t cap) { return cap >= 0 && cap < 64 ? 1ULL << cap : 0; }

bool entry_mentions(const ExplainEntry& entry, const char* text) {
    for (size_t i = 0; i < entry.count; ++i)
        if (strcasestr(entry.lines[i], text)) return true;
    return false;
}

// "--decode=" as JSON: the mask and its capabilities.
void json_decode(unsigned long long mask) {
    JsonLine line;
    json_begin(line, "decode");
    json_put_set_members(line, mask);
    json_end(line);
}

// "--explain=" as JSON: the capability, whether the running kernel has it,
// its status bit and the explanation's lines (none past the table).
void json_explain(cap_value_t cap) {
    JsonLine line;
    json_begin(line, "explain");
    json_key(line, "cap");
    json_put_cap(line, cap);
    json_field_bool(line, "supported", cap < kernel_cap_count());
    json_field_mask(line, "mask", status_bit(cap));
    json_key(line, "lines");
    json_open(line, '[');
    for (size_t i = 0; cap < explain_entries && i < ExplainTable[cap].count; ++i) {
        json_item(line);
        json_put_string(ExplainTable[cap].lines[i]);
    }
    json_close(line, ']');
    json_end(line);
}

}  // namespace

void explain_cap(cap_value_t cap) {
    CapDigits digits;
    const char* shown = cap_label(cap, digits);
    if (cap < kernel_cap_count())
        printf("%s (%d)", shown, cap);
    else
        printf("<reserved for> %s (%d)", shown, cap);
    printf(" [/proc/self/status:CapXXX: 0x%016llx]\n\n", status_bit(cap));
    if (cap < 0 || cap >= explain_entries) return;
    const ExplainEntry& entry = ExplainTable[cap];
    for (size_t i = 0; i < entry.count; ++i) printf("    %s\n", entry.lines[i]);
}

void cmd_decode(RunState& state, const Arg& arg) {
    unsigned long long mask = 0;
    if (!read_hex_mask(arg.value, &mask)) {
        // No system call refused it: no error number goes with it.
        errno = 0;
        return refuse(state, "invalid --decode value: want hexadecimal mask, got \"%s\"\n",
                      arg.value);
    }
    if (state.json) return json_decode(mask);
    printf("0x%016llx=", mask);
    const char* separator = "";
    for (unsigned bit = 0; bit < 64 && (mask >> bit) != 0; ++bit) {
        if (!((mask >> bit) & 1)) continue;
        CapDigits digits;
        printf("%s%s", separator, cap_label(static_cast<cap_value_t>(bit), digits));
        separator = ",";
    }
    putchar('\n');
}

void cmd_explain(RunState& state, const Arg& arg) {
    cap_value_t cap = 0;
    if (cap_from_name(arg.value, &cap) != 0) {
        record_unknown(state, arg.value);
        return refuse_hinted(state, cap_name_hint(arg.value), "unrecognised value '%s'\n",
                             arg.value);
    }
    if (cap < 0) return refuse(state, "negative capability (%d) invalid\n", cap);
    if (state.json) return json_explain(cap);
    if (cap < explain_entries) {
        explain_cap(cap);
        return;
    }
    if (cap < kernel_cap_count())
        printf("<unnamed in velquor> (%d)", cap);
    else
        printf("<unsupported> (%d)", cap);
    printf(" [/proc/self/status:CapXXX: 0x%016llx]\n", status_bit(cap));
}

void cmd_suggest(RunState&, const Arg& arg) {
    int shown = 0;
    for (cap_value_t cap = 0; cap < explain_entries; ++cap) {
        const char* name = cap_static_name(cap);
        if (!name) fail_perror("invalid named cap");
        const bool match =
            strcasestr(name, arg.value) || entry_mentions(ExplainTable[cap], arg.value);
        if (!match) continue;
        if (shown > 0) putchar('\n');
        explain_cap(cap);
        ++shown;
    }
}
