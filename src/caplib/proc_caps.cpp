// Reading the process's capability set, for the commands that cannot go on
// without it.
#include "base.h"
#include "caplib.h"

cap_t require_proc_caps() {
    cap_t caps = cap_get_proc();
    if (!caps) fail_perror("Capabilities not available");
    return caps;
}

cap_t report_proc_caps() {
    cap_t caps = cap_get_proc();
    if (!caps) fail_perror("failed to get process capabilities");
    return caps;
}
