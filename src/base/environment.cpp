// The environment entries a user change sets.
#include <stdlib.h>
#include <string.h>

#include "base.h"

extern char** environ;

namespace {

// Compared here rather than by strncmp: most entries differ at their first
// byte, and the call would cost more than the comparison.
bool names(const char* entry, const char* name, size_t name_size) {
    for (size_t i = 0; i < name_size; ++i)
        if (entry[i] != name[i]) return false;
    return entry[name_size] == '=';
}

// The entries and a grown array live until the process ends or execs, and
// are never freed: the few bytes a user change needs come from here, and
// malloc's first block of each size (hundreds of instructions apiece in a
// small C library) only for what does not fit.
alignas(char*) char room[512];
size_t room_used;

void* take(size_t size) {
    size = (size + alignof(char*) - 1) & ~(alignof(char*) - 1);
    if (size > sizeof room - room_used) return malloc(size);
    void* piece = room + room_used;
    room_used += size;
    return piece;
}

}  // namespace

// One walk of the environment in place of getenv, unsetenv and setenv in
// turn (each a walk of its own, with an allocation): every entry of the
// name goes, the others keep their order, and the new one comes last, as
// setenv would have put it.  The array grows only when it had no entry of
// the name to give its place.
bool set_only_entry(const char* name, const char* value) {
    const size_t name_size = strlen(name);
    const size_t value_size = strlen(value);
    char* entry = static_cast<char*>(take(name_size + value_size + 2));
    if (!entry) return false;
    memcpy(entry, name, name_size);
    entry[name_size] = '=';
    memcpy(entry + name_size + 1, value, value_size + 1);

    // Up to the first entry of the name nothing moves.
    char** entries = environ;
    size_t read = 0;
    while (entries && entries[read] && !names(entries[read], name, name_size)) ++read;
    size_t kept = read;
    for (; entries && entries[read]; ++read)
        if (!names(entries[read], name, name_size)) entries[kept++] = entries[read];
    if (kept == read) {
        char** grown = static_cast<char**>(take((kept + 2) * sizeof(char*)));
        if (!grown) return false;
        if (kept) memcpy(grown, entries, kept * sizeof(char*));
        entries = environ = grown;
    }
    entries[kept] = entry;
    entries[kept + 1] = nullptr;
    return true;
}
