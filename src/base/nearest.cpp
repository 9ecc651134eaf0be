// The words nearest to a misspelt one: the commands near an unknown
// argument, the capability names near an unknown name.
#include <stdio.h>
#include <string.h>

#include "base.h"

namespace {

// Edit distance with adjacent transpositions ("--drpo=" is one step from
// "--drop="), over bytes: the words compared are ASCII.  Both lengths are
// at most nearest_longest.
size_t edit_distance(const char* a, size_t a_length, const char* b, size_t b_length) {
    size_t before[nearest_longest + 1], previous[nearest_longest + 1], current[nearest_longest + 1];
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

// A guess is worth making within two edits, and within a third of the
// word: "--" and "=+" are a step away from too much.
bool close_enough(size_t distance, size_t word_length) {
    return distance <= 2 && 3 * distance <= word_length;
}

// The distance from text to word after the first shared bytes of each, or
// nearest_longest + 1 when word is too long to compare or too far to guess.
size_t guess_distance(const char* text, size_t length, const char* word, size_t shared) {
    const size_t word_length = strlen(word);
    if (word_length > nearest_longest || word_length < shared || length < shared)
        return nearest_longest + 1;
    const size_t distance =
        edit_distance(text + shared, length - shared, word + shared, word_length - shared);
    return close_enough(distance, word_length - shared) ? distance : nearest_longest + 1;
}

}  // namespace

Hint nearest_words(const char* text, size_t length, size_t count, NearestWord word,
                   const void* words, size_t shared) {
    Hint hint;
    if (length > nearest_longest) return hint;
    size_t least = nearest_longest + 1;
    for (size_t i = 0; i < count; ++i) {
        const size_t distance = guess_distance(text, length, word(i, words), shared);
        if (distance < least) least = distance;
    }
    if (least > nearest_longest) return hint;
    const char* found[8];
    size_t found_count = 0;
    for (size_t i = 0; i < count; ++i) {
        if (guess_distance(text, length, word(i, words), shared) != least) continue;
        if (found_count == sizeof found / sizeof found[0]) return hint;
        found[found_count++] = word(i, words);
    }
    size_t used = 0;
    for (size_t i = 0; i < found_count; ++i) {
        const char* joint = i == 0 ? "" : i + 1 == found_count ? " or " : ", ";
        const int wrote =
            snprintf(hint.subject + used, sizeof hint.subject - used, "%s%s", joint, found[i]);
        if (wrote < 0 || static_cast<size_t>(wrote) >= sizeof hint.subject - used) return Hint{};
        used += static_cast<size_t>(wrote);
    }
    hint.kind = HintKind::guess;
    return hint;
}
