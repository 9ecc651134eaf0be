// Names the likely mistake behind an argument that matches no command.
#include "mistakes.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command_table.h"

namespace {

// The part of text that would be a keyword: up to and including its first
// "=" after the first character ("--drpo=cap_chown" gives "--drpo="),
// otherwise all of it.
size_t keyword_length(const char* text) {
    const char* equals = text[0] ? strchr(text + 1, '=') : nullptr;
    return equals ? static_cast<size_t>(equals - text) + 1 : strlen(text);
}

const char* keyword_at(size_t index, const void*) { return command_table[index].keyword; }

// Every keyword at the least distance from text's keyword part, in table
// order: "--drop=", or "--has-p=, --has-i=, --has-a= or --has-b=".
Hint nearest_commands(const char* text) {
    return nearest_words(text, keyword_length(text), command_count, keyword_at, nullptr);
}

// The keyword of the prefix row that takes a value after word and an "="
// ("--caps=" for "--caps"); null when there is none.
const char* keyword_wanting_equals(const char* word) {
    const size_t length = strlen(word);
    for (size_t i = 0; i < command_count; ++i) {
        const Row& row = command_table[i];
        if (row.match == Match::prefix && strncmp(row.keyword, word, length) == 0 &&
            strcmp(row.keyword + length, "=") == 0)
            return row.keyword;
    }
    return nullptr;
}

// Whether word is a keyword ending in "=" and nothing after it: a command
// whose value is empty ("--caps=").
bool empty_value(const char* word) {
    const size_t length = strlen(word);
    if (length == 0 || word[length - 1] != '=') return false;
    for (size_t i = 0; i < command_count; ++i)
        if (command_table[i].match == Match::prefix && strcmp(command_table[i].keyword, word) == 0)
            return true;
    return false;
}

// Only a name that needs no quoting goes into the suggested shell command.
bool plain_word(const char* word) {
    for (const char* p = word; *p; ++p)
        if (!strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-", *p))
            return false;
    return true;
}

Hint hint_of(HintKind kind, const char* subject) {
    Hint hint;
    if (strlen(subject) >= sizeof hint.subject) return hint;
    hint.kind = kind;
    strcpy(hint.subject, subject);
    return hint;
}

}  // namespace

Hint hint_for_unknown(const char* text, const char* previous, const char* next,
                      bool (*runnable)(const char* word)) {
    // "--caps cap_net_raw+ep": the command without "=", its value after it.
    if (next != nullptr)
        if (const char* keyword = keyword_wanting_equals(text))
            return hint_of(HintKind::join_value, keyword);
    // Every keyword begins with "-" or "=": any other word is a value
    // split off its command ("--caps= cap_net_raw+ep") or a program.
    if (text[0] != '-' && text[0] != '=' && text[0] != '\0') {
        if (previous != nullptr && empty_value(previous))
            return hint_of(HintKind::join_value, previous);
        if (runnable(text))
            return hint_of(HintKind::use_shell, plain_word(text) ? text : "PROGRAM");
    }
    return nearest_commands(text);
}

bool names_program(const char* word) {
    if (strchr(word, '/')) return true;
    const char* search = getenv("PATH");
    if (search == nullptr || word[0] == '\0') return false;
    // No directory of Linux's own file systems holds a longer name: such a
    // word is no program on PATH, and each directory tried below costs a
    // copy of at most this many bytes of it, however long the word.  The
    // search costs what PATH is long.
    const size_t word_length = strlen(word);
    if (word_length > NAME_MAX) return false;
    char path[PATH_MAX];
    for (const char* dir = search;;) {
        const char* end = strchrnul(dir, ':');
        const size_t length = static_cast<size_t>(end - dir);
        // An empty entry is the working directory; a directory whose path
        // leaves no room for the word names nothing that could be started.
        if (length + 1 + word_length < sizeof path) {
            size_t at = 0;
            if (length > 0) {
                memcpy(path, dir, length);
                path[length] = '/';
                at = length + 1;
            }
            memcpy(path + at, word, word_length + 1);
            struct stat status;
            if (stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, X_OK) == 0)
                return true;
        }
        if (*end == '\0') return false;
        dir = end + 1;
    }
}
