// Capabilities in the JSON lines: by name and by number, so that a script
// needs neither the library's names nor the bit layout of a mask.
#include "caplib.h"
#include "json.h"

void json_put_cap(JsonLine& line, cap_value_t cap) {
    json_put_numbered(line, cap_static_name(cap), static_cast<unsigned long long>(cap));
}

void json_put_set_members(JsonLine& line, uint64_t mask) {
    json_field_mask(line, "mask", mask);
    json_key(line, "caps");
    json_open(line, '[');
    for (int cap = 0; cap < 64; ++cap) {
        if (!(mask & cap_bit(cap))) continue;
        json_item(line);
        json_put_cap(line, cap);
    }
    json_close(line, ']');
}

void json_field_set(JsonLine& line, const char* key, uint64_t mask) {
    json_key(line, key);
    json_open(line, '{');
    json_put_set_members(line, mask);
    json_close(line, '}');
}
