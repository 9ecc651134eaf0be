// The environment entries a user change sets.
#include <stdlib.h>
#include <string.h>

#include "base.h"

extern char** environ;

namespace {

bool names(const char* entry, const char* name, size_t name_size) {
    return strncmp(entry, name, name_size) == 0 && entry[name_size] == '=';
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
    char* entry = static_cast<char*>(malloc(name_size + value_size + 2));
    if (!entry) return false;
    memcpy(entry, name, name_size);
    entry[name_size] = '=';
    memcpy(entry + name_size + 1, value, value_size + 1);

    size_t kept = 0, read = 0;
    for (; environ && environ[read]; ++read)
        if (!names(environ[read], name, name_size)) environ[kept++] = environ[read];
    if (kept == read) {
        char** grown = static_cast<char**>(malloc((kept + 2) * sizeof(char*)));
        if (!grown) {
            free(entry);
            return false;
        }
        if (kept) memcpy(grown, environ, kept * sizeof(char*));
        environ = grown;
    }
    environ[kept] = entry;
    environ[kept + 1] = nullptr;
    return true;
}
