// What the vector commands share inside this folder.
#ifndef KELRUN_VECTORS_PROC_CAPS_H
#define KELRUN_VECTORS_PROC_CAPS_H

#include <velquor.h>

// The process's capability set; ends the run when it cannot be read.
cap_t get_proc_caps();

#endif
