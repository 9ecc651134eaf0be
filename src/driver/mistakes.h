// What an argument that matches no command was probably meant to be.
#ifndef KELRUN_DRIVER_MISTAKES_H
#define KELRUN_DRIVER_MISTAKES_H

#include "base.h"

// text matched no command; previous and next are its neighbours on the
// command line (null at either end).  runnable says whether a word names a
// program that the shell could start.
Hint hint_for_unknown(const char* text, const char* previous, const char* next,
                      bool (*runnable)(const char* word));

// Whether word is a path (it holds a "/") or an executable file in a
// directory of PATH.
bool names_program(const char* word);

#endif
