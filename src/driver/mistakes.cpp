// Names the likely mistake behind an argument that matches no command.
#include "mistakes.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command_table.h"

namespace {

// Longer words are no misspelt command, and the distance table stays small.
constexpr size_t longest_compared = 40;

// Edit distance with adjacent transpositions ("--drpo=" is one step from
// "--drop="), over bytes: the keywords are ASCII.
size_t edit_distance(const char* a, size_t a_length, const char* b) {
    const size_t b_length = strlen(b);
    size_t before[longest_compared + 1], previous[longest_compared + 1],
        current[longest_compared + 1];
    for (size_t j = 0; j <= b_length; ++j) previous[j] = j;
    for (size_t i = 1; i <= a_length; ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b_length; ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            size_t best = previous[j - 1] + change;
            if (previous[j] + 1 < best) best = previous[j] + 1;
            if (current[j - 1] + 1 < best) best = current[j - 1] + 1;
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] &&
                before[j - 2] + 1 < best)
                best = before[j - 2] + 1;
            current[j] = best;
        }
        memcpy(before, previous, sizeof previous);
        memcpy(previous, current, sizeof current);
    }
    return previous[b_length];
}

// The part of text that would be a keyword: up to and including its first
// "=" after the first character ("--drpo=cap_chown" gives "--drpo="),
// otherwise all of it.
size_t keyword_length(const char* text) {
    const char* equals = text[0] ? strchr(text + 1, '=') : nullptr;
    return equals ? static_cast<size_t>(equals - text) + 1 : strlen(text);
}

// A guess is worth making within two edits, and within a third of the
// keyword: "--" and "=+" are a step away from too much.
bool close_enough(size_t distance, const char* keyword) {
    return distance <= 2 && 3 * distance <= strlen(keyword);
}

// Every keyword at the least distance from text's keyword part, in table
// order: "--drop=", or "--has-p=, --has-i=, --has-a= or --has-b=".
Hint nearest_commands(const char* text) {
    Hint hint;
    const size_t length = keyword_length(text);
    if (length > longest_compared) return hint;
    size_t least = longest_compared;
    for (size_t i = 0; i < command_count; ++i) {
        const char* keyword = command_table[i].keyword;
        const size_t distance = edit_distance(text, length, keyword);
        if (close_enough(distance, keyword) && distance < least) least = distance;
    }
    const char* found[8];
    size_t count = 0;
    for (size_t i = 0; i < command_count; ++i) {
        const char* keyword = command_table[i].keyword;
        if (edit_distance(text, length, keyword) != least || !close_enough(least, keyword))
            continue;
        if (count == sizeof found / sizeof found[0]) return hint;
        found[count++] = keyword;
    }
    if (count == 0) return hint;
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        const char* joint = i == 0 ? "" : i + 1 == count ? " or " : ", ";
        const int wrote =
            snprintf(hint.subject + used, sizeof hint.subject - used, "%s%s", joint, found[i]);
        if (wrote < 0 || static_cast<size_t>(wrote) >= sizeof hint.subject - used) return Hint{};
        used += static_cast<size_t>(wrote);
    }
    hint.kind = HintKind::guess;
    return hint;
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
