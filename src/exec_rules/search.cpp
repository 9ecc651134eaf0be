// How "==" and "=+" find the program they start: the one search, for the
// hand-off and for any prediction of what it starts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "exec_rules.h"

// Returns the first executable match in PATH order as a heap string the caller must free; on null,
// failure names the step that gave up.
char* find_program_on_path(const char* name, SearchFailure& failure) {
    failure = SearchFailure::none;
    // A name with a slash is copied without a look at the file, so success here does not prove it
    // exists.
    if (strchr(name, '/') != nullptr) {
        char* copy = strdup(name);
        if (copy == nullptr) failure = SearchFailure::no_memory_for_path;
        return copy;
    }
    const char* search = getenv("PATH");
    if (search == nullptr) {
        failure = SearchFailure::no_path_variable;
        return nullptr;
    }
    // strtok_r writes NULs into the text it splits, and getenv's string belongs to the live
    // environment.
    char* elements = strdup(search);
    if (elements == nullptr) {
        failure = SearchFailure::no_memory_for_parts;
        return nullptr;
    }
    // Fits even a PATH of one element, plus slash and NUL: "/usr/bin" and "id" need 8 + 2 + 2 =
    // 12.
    const size_t size = strlen(search) + strlen(name) + 2;
    char* candidate = static_cast<char*>(malloc(size));
    if (candidate == nullptr) {
        free(elements);
        failure = SearchFailure::no_memory_for_path;
        return nullptr;
    }
    char* rest = nullptr;
    // Empty elements are skipped: "/bin::/sbin" gives two directories.
    for (char* dir = strtok_r(elements, ":", &rest); dir != nullptr;
         dir = strtok_r(nullptr, ":", &rest)) {
        snprintf(candidate, size, "%s/%s", dir, name);
        if (access(candidate, X_OK) == 0) {
            free(elements);
            return candidate;
        }
    }
    free(elements);
    free(candidate);
    failure = SearchFailure::not_found;
    return nullptr;
}
