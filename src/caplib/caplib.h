// The tool's side of the velquor boundary: the capability numbers the
// handlers use by value, ownership of library objects, and list splitting.
#ifndef KELRUN_CAPLIB_CAPLIB_H
#define KELRUN_CAPLIB_CAPLIB_H

#include <velquor.h>

#include <memory>

inline constexpr cap_value_t CAP_SETPCAP = 8;
inline constexpr cap_value_t CAP_SYS_CHROOT = 18;

// The process's capability set, or the end of the run in perror form: a
// command that changes the state says "Capabilities not available", one
// that reports or asserts says "failed to get process capabilities".
cap_t require_proc_caps();
cap_t report_proc_caps();

// Releases any velquor object or text as soon as its owner goes away.
struct cap_deleter {
    void operator()(void* obj) const { cap_free(obj); }
};
using cap_set_ptr = std::unique_ptr<velquor_set, cap_deleter>;
using cap_iab_ptr = std::unique_ptr<velquor_iab, cap_deleter>;
using cap_text_ptr = std::unique_ptr<char, cap_deleter>;

// Calls visit(item) for every non-empty comma-separated item of text, in
// order.  The text is split in place: each comma that ends an item becomes a
// terminator, so callers that must keep their argument pass a copy.
template <typename Visit>
void for_each_item(char* text, Visit visit) {
    char* item = text;
    for (char* p = text;; ++p) {
        const bool end = *p == '\0';
        if (end || *p == ',') {
            *p = '\0';
            if (p != item) visit(item);
            if (end) return;
            item = p + 1;
        }
    }
}

#endif
