// The passwd and group files, read by the tool itself.  The rules are the
// files format's as the GNU C library reads it, without its leniencies
// elsewhere: an empty or oversized number never becomes an id (an entry
// point that writes "app:x:${UID}:..." with UID unset must not make root),
// and the NIS compat lines ("+", "-") are not entries.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "files_format.h"

namespace {

// 4294967295 is the kernel's "leave this id unchanged", never an id.
constexpr unsigned long long largest_id = 4294967294ULL;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The field that starts at *cursor, cut off at its ':'; null when the line
// ended before this field.  The last field runs to the end of the line.
char* next_field(char** cursor) {
    char* field = *cursor;
    if (!field) return nullptr;
    char* colon = strchr(field, ':');
    if (colon) {
        *colon = '\0';
        *cursor = colon + 1;
    } else {
        *cursor = nullptr;
    }
    return field;
}

// Decimal digits only, at least one, at most largest_id.
bool read_id(const char* text, unsigned* id) {
    if (!text || *text == '\0') return false;
    unsigned long long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > largest_id) return false;
    }
    *id = static_cast<unsigned>(value);
    return true;
}

bool is_name(const char* name) { return name && *name != '\0' && *name != '+' && *name != '-'; }

// The text of an entry: the newline cut off, leading blanks skipped; null
// for a line that is empty, a comment, or holds a NUL byte.
char* entry_text(char* line, size_t length) {
    if (memchr(line, '\0', length)) return nullptr;
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    while (is_blank(*line)) ++line;
    if (*line == '\0' || *line == '#') return nullptr;
    return line;
}

template <typename Entry>
NextLine read_next(AccountFile& file, Entry* entry, bool (*parse)(char*, size_t, Entry*)) {
    char* line;
    size_t length;
    for (;;) {
        const NextText next = read_line(file, &line, &length);
        if (next == NextText::end) return NextLine::end;
        if (next == NextText::failed) return NextLine::failed;
        if (parse(line, length, entry)) return NextLine::entry;
    }
}

}  // namespace

bool parse_passwd_line(char* line, size_t length, PasswdLine* entry) {
    char* cursor = entry_text(line, length);
    const char* name = next_field(&cursor);
    next_field(&cursor);  // password
    const char* uid = next_field(&cursor);
    const char* gid = next_field(&cursor);
    next_field(&cursor);  // gecos
    const char* home = next_field(&cursor);
    // What follows, the shell, may be left out.
    if (!is_name(name) || !home) return false;
    PasswdLine parsed{name, 0, 0, home};
    if (!read_id(uid, &parsed.uid) || !read_id(gid, &parsed.gid)) return false;
    *entry = parsed;
    return true;
}

bool parse_group_line(char* line, size_t length, GroupLine* entry) {
    char* cursor = entry_text(line, length);
    const char* name = next_field(&cursor);
    next_field(&cursor);  // password
    const char* gid = next_field(&cursor);
    // The member list may be left out with its colon.
    const char* members = cursor ? cursor : "";
    GroupLine parsed{name, 0, members};
    if (!is_name(name) || !read_id(gid, &parsed.gid)) return false;
    *entry = parsed;
    return true;
}

namespace {

// A needle of NAME and the colon that ends a name field, when it fits.
struct FieldNeedle {
    char text[256];
    size_t size;
    const char* data;
};

void needle_of(const char* name, FieldNeedle& needle) {
    const size_t size = strlen(name);
    needle.size = size;
    needle.data = name;
    if (size + 1 > sizeof needle.text) return;
    memcpy(needle.text, name, size);
    needle.text[size] = ':';
    needle.size = size + 1;
    needle.data = needle.text;
}

// The name field of LINE as a parse would find it, without cutting it
// out: after the leading blanks, up to its colon; false when no colon
// ends it (then the line is no entry of either file).
bool name_field(const char* line, size_t length, const char** name, size_t* size) {
    const char* const end = line + length;
    while (line < end && is_blank(*line)) ++line;
    const void* colon = memchr(line, ':', static_cast<size_t>(end - line));
    if (!colon) return false;
    *name = line;
    *size = static_cast<size_t>(static_cast<const char*>(colon) - line);
    return true;
}

// FNV-1a: a table of the names looked for, so that a line costs the same
// however many there are.
uint32_t hash_of(const char* name, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619u;
    return hash;
}

// True when the C string TEXT is NAME (SIZE bytes, which may hold a NUL).
bool same_name(const char* text, const char* name, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (text[i] == '\0' || text[i] != name[i]) return false;
    return text[size] == '\0';
}

// The slot of NAME (SIZE bytes) in TABLE (SLOTS, a power of two, each a
// place in NAMES plus one, 0 for none): where it is, or the free one where
// it would go.
size_t* slot_of(size_t* table, size_t slots, const char* const* names, const char* name,
                size_t size) {
    for (size_t i = hash_of(name, size) & (slots - 1);; i = (i + 1) & (slots - 1)) {
        if (table[i] == 0) return &table[i];
        if (same_name(names[table[i] - 1], name, size)) return &table[i];
    }
}

}  // namespace

NextLine find_passwd_named(AccountFile& file, const char* name, PasswdLine* entry) {
    FieldNeedle needle;
    needle_of(name, needle);
    char* line;
    size_t length;
    for (;;) {
        const NextText next = read_line_with(file, needle.data, needle.size, &line, &length);
        if (next == NextText::end) return NextLine::end;
        if (next == NextText::failed) return NextLine::failed;
        if (parse_passwd_line(line, length, entry) && strcmp(entry->name, name) == 0)
            return NextLine::entry;
    }
}

NextLine find_group_listing(AccountFile& file, const char* name, GroupLine* entry) {
    char* line;
    size_t length;
    for (;;) {
        const NextText next = read_line_with(file, name, strlen(name), &line, &length);
        if (next == NextText::end) return NextLine::end;
        if (next == NextText::failed) return NextLine::failed;
        if (parse_group_line(line, length, entry) && lists_member(entry->members, name))
            return NextLine::entry;
    }
}

size_t name_table_size(size_t count) {
    size_t slots = 4;
    while (slots < 2 * count) slots *= 2;
    return slots;
}

NextLine find_groups_named(AccountFile& file, const char* const* names, size_t count, size_t* table,
                           gid_t* gids, bool* found) {
    const size_t slots = name_table_size(count);
    for (size_t i = 0; i < slots; ++i) table[i] = 0;
    // A name given twice is sought once, in the slot of its first place.
    size_t missing = 0;
    for (size_t i = 0; i < count; ++i) {
        found[i] = false;
        size_t* slot = slot_of(table, slots, names, names[i], strlen(names[i]));
        if (*slot == 0) {
            *slot = i + 1;
            ++missing;
        }
    }
    char* line;
    size_t length;
    NextLine last = NextLine::entry;
    while (missing > 0) {
        const NextText next = read_line(file, &line, &length);
        if (next != NextText::line) {
            last = next == NextText::end ? NextLine::end : NextLine::failed;
            break;
        }
        const char* name;
        size_t size;
        if (!name_field(line, length, &name, &size)) continue;
        const size_t place = *slot_of(table, slots, names, name, size);
        if (place == 0 || found[place - 1]) continue;
        GroupLine entry{};
        if (!parse_group_line(line, length, &entry)) continue;
        found[place - 1] = true;
        gids[place - 1] = entry.gid;
        --missing;
    }
    for (size_t i = 0; i < count; ++i) {
        const size_t place = *slot_of(table, slots, names, names[i], strlen(names[i]));
        found[i] = found[place - 1];
        gids[i] = gids[place - 1];
    }
    return last;
}

bool lists_member(const char* members, const char* name) {
    const size_t size = strlen(name);
    if (size == 0) return false;
    for (const char* item = members;; ++item) {
        const char* end = strchr(item, ',');
        const size_t item_size = end ? static_cast<size_t>(end - item) : strlen(item);
        if (item_size == size && memcmp(item, name, size) == 0) return true;
        if (!end) return false;
        item = end;
    }
}

NextLine read_passwd(AccountFile& file, PasswdLine* entry) {
    return read_next(file, entry, parse_passwd_line);
}

NextLine read_group(AccountFile& file, GroupLine* entry) {
    return read_next(file, entry, parse_group_line);
}

GroupSources read_group_sources(char* line) {
    if (char* comment = strchr(line, '#')) *comment = '\0';
    while (is_blank(*line)) ++line;
    if (strncmp(line, "group", 5) != 0) return GroupSources::other_line;
    line += 5;
    while (*line == ' ' || *line == '\t') ++line;
    if (*line != ':') return GroupSources::other_line;
    ++line;
    static constexpr const char* enumerating[] = {"files", "compat", "systemd"};
    bool any = false;
    while (*line) {
        if (is_blank(*line)) {
            ++line;
        } else if (*line == '[') {
            // An action such as [NOTFOUND=return] names no service.
            const char* end = strchr(line, ']');
            line += end ? end - line + 1 : strlen(line);
        } else {
            const size_t size = strcspn(line, " \t\n\v\f\r[");
            bool known = false;
            for (const char* service : enumerating)
                known = known || (strlen(service) == size && memcmp(line, service, size) == 0);
            if (!known) return GroupSources::some_do_not;
            any = true;
            line += size;
        }
    }
    return any ? GroupSources::all_enumerate : GroupSources::some_do_not;
}
