// The JSON trace line's facts, out of the text line's way: every
// capability by name and number, masks as hexadecimal strings, ids as
// numbers, in the forms the state report writes them.
#include "json_delta.h"

#include <string.h>

#include "caplib.h"
#include "delta_walk.h"
#include "json.h"

namespace {

// Kept free past the members for the "cut" that names those left out, the
// brackets that close it and an "error" after them: every name the walk
// has, with its quotes and comma, fits many times over.
constexpr size_t cut_room = 256;
constexpr int most_cut = 16;

// Members written into the line after its text, each one whole or not at
// all: one that does not fit is taken back and named in "cut".
struct Facts {
    TraceLine* line;
    JsonBuffer buffer;
    JsonLine json;
    const char* cut[most_cut];
    int cut_count;
    // Where the member under way began, to take it back.
    const char* key;
    size_t used;
    JsonLine json_before;
};

[[gnu::noinline]] void begin_facts(Facts& facts, TraceLine& line) {
    facts.line = &line;
    facts.buffer = json_facts_begin(line);
    facts.buffer.room -= cut_room;
    facts.json = JsonLine{};
    facts.json.more[0] = true;  // the line's first members are written
    facts.cut_count = 0;
    json_write_into(&facts.buffer);
}

// "cut": the names left out of the object under way, if any.
void put_cut(Facts& facts) {
    if (facts.cut_count == 0) return;
    facts.buffer.room += cut_room;
    json_key(facts.json, "cut");
    json_open(facts.json, '[');
    for (int n = 0; n < facts.cut_count; ++n) {
        json_item(facts.json);
        json_put_string(facts.cut[n]);
    }
    json_close(facts.json, ']');
    facts.buffer.room -= cut_room;
    facts.cut_count = 0;
}

void end_facts(Facts& facts) {
    put_cut(facts);
    json_write_into(nullptr);
    json_facts_end(*facts.line, facts.buffer);
}

JsonLine& begin_member(Facts& facts, const char* key) {
    facts.key = key;
    facts.used = facts.buffer.used;
    facts.json_before = facts.json;
    json_key(facts.json, key);
    return facts.json;
}

void end_member(Facts& facts) {
    if (!facts.buffer.full) return;
    facts.buffer.used = facts.used;
    facts.buffer.full = false;
    facts.json = facts.json_before;
    if (facts.cut_count < most_cut) facts.cut[facts.cut_count++] = facts.key;
}

// The values of a change told as {"from":BEFORE,"to":AFTER}.
using PutValue = void (*)(JsonLine& json, const void* value);

void put_flag(JsonLine& json, const void* value) {
    const int flag = *static_cast<const int*>(value);
    if (flag >= 0) return json_put_bool(flag != 0);
    json_open(json, '{');
    json_key(json, "unknown");
    json_put_string("unsupported");
    json_close(json, '}');
}

void put_ids(JsonLine& json, const void* value) {
    const auto* ids = static_cast<const unsigned*>(value);
    json_open(json, '[');
    for (int n = 0; n < 3; ++n) {
        json_item(json);
        json_put_number(ids[n]);
    }
    json_close(json, ']');
}

void put_securebit_list(JsonLine& json, const char* key, unsigned bits) {
    json_key(json, key);
    json_open(json, '[');
    for (int bit = 0; bit < 32; ++bit) {
        if (!(bits & (1u << bit))) continue;
        json_item(json);
        json_put_numbered(json, securebit_name(bit), static_cast<unsigned>(bit));
    }
    json_close(json, ']');
}

void put_root(JsonLine& json, const void* value) {
    const Snapshot& shot = *static_cast<const Snapshot*>(value);
    json_open(json, '{');
    if (!shot.root_read) {
        json_key(json, "unknown");
        json_put_string("unreadable");
    } else {
        json_field_number(json, "major", shot.root_major);
        json_field_number(json, "minor", shot.root_minor);
        json_field_number(json, "inode", shot.root_inode);
    }
    json_close(json, '}');
}

void put_from_to(Facts& facts, const char* member, PutValue put, const void* before,
                 const void* after) {
    JsonLine& json = begin_member(facts, member);
    json_open(json, '{');
    json_key(json, "from");
    put(json, before);
    json_key(json, "to");
    put(json, after);
    json_close(json, '}');
    end_member(facts);
}

void put_group_list(JsonLine& json, const char* key, const Snapshot& before, const Snapshot& after,
                    int sign) {
    json_key(json, key);
    json_open(json, '[');
    for_each_group_change(before, after, [&](gid_t id, int change) {
        if (change != sign) return;
        json_item(json);
        json_put_number(id);
    });
    json_close(json, ']');
}

// The walk's JSON form: each change a member of "changes".
struct JsonDelta {
    Facts& facts;
    void caps(const char*, const char* member, uint64_t before, uint64_t after, uint64_t) {
        JsonLine& json = begin_member(facts, member);
        json_open(json, '{');
        json_field_mask(json, "mask", after);
        json_field_set(json, "added", after & ~before);
        json_field_set(json, "removed", before & ~after);
        json_close(json, '}');
        end_member(facts);
    }
    void securebits(int before, int after) {
        const auto was = static_cast<unsigned>(before), now = static_cast<unsigned>(after);
        JsonLine& json = begin_member(facts, "securebits");
        json_open(json, '{');
        json_field_number(json, "from", was);
        json_field_number(json, "to", now);
        put_securebit_list(json, "added", now & ~was);
        put_securebit_list(json, "removed", was & ~now);
        json_close(json, '}');
        end_member(facts);
    }
    void flag(const char*, const char* member, int before, int after) {
        put_from_to(facts, member, put_flag, &before, &after);
    }
    void ids(const char* member, const unsigned* before, const unsigned* after) {
        put_from_to(facts, member, put_ids, before, after);
    }
    void groups(const Snapshot& before, const Snapshot& after) {
        JsonLine& json = begin_member(facts, "groups");
        json_open(json, '{');
        put_group_list(json, "added", before, after, +1);
        put_group_list(json, "removed", before, after, -1);
        json_field_number(json, "count", static_cast<unsigned>(after.group_count));
        json_close(json, '}');
        end_member(facts);
    }
    void root(const Snapshot& before, const Snapshot& after) {
        put_from_to(facts, "root", put_root, &before, &after);
    }
};

// Whether text as a JSON string has a byte replaced, so that its original
// bytes must follow.
bool replaces_a_byte(const char* text) {
    char out[1024];
    bool replaced = false;
    size_t used = 0;
    for (size_t at = 0, size = strlen(text); at < size && !replaced; at += used)
        json_escape_some(text + at, size - at, out, sizeof out, &used, &replaced);
    return replaced;
}

// What a hand-off's program is given after its name: the added words,
// then the arguments.
struct Words {
    const char* const* added;
    int added_count;
    char* const* arguments;
    int count;
};

// The words as strings, true when one had a byte replaced; or with bytes,
// each one's original bytes in hexadecimal, null for one without.
bool put_words(JsonLine& json, const Words& words, bool bytes) {
    bool replaced = false;
    json_open(json, '[');
    for (int n = 0; n < words.added_count + words.count; ++n) {
        const char* word =
            n < words.added_count ? words.added[n] : words.arguments[n - words.added_count];
        json_item(json);
        if (!bytes)
            replaced |= json_put_string(word);
        else if (replaces_a_byte(word))
            json_put_hex_bytes(word, strlen(word));
        else
            json_put_null();
    }
    json_close(json, ']');
    return replaced;
}

}  // namespace

void put_json_changes(TraceLine& line, const Snapshot& before, const Snapshot& after) {
    Facts facts;
    begin_facts(facts, line);
    json_key(facts.json, "changes");
    json_open(facts.json, '{');
    JsonDelta delta{facts};
    walk_delta(delta, before, after);
    put_cut(facts);
    json_close(facts.json, '}');
    end_facts(facts);
}

void put_json_hand_off(TraceLine& line, const char* program, const char* const* added,
                       int added_count, char* const* arguments, int count) {
    Facts facts;
    begin_facts(facts, line);
    JsonLine& json = begin_member(facts, "program");
    if (json_put_string(program)) {
        json_key(json, "program_bytes");
        json_put_hex_bytes(program, strlen(program));
    }
    end_member(facts);
    const Words words{added, added_count, arguments, count};
    begin_member(facts, "arguments");
    if (put_words(json, words, false)) {
        json_key(json, "arguments_bytes");
        put_words(json, words, true);
    }
    end_member(facts);
    end_facts(facts);
}
