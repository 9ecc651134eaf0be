// Makes the calls that standard input describes with the static binary's
// C library and formatter: for each line (type, stars, width, precision,
// size, value and format, tab-separated) an snprintf into a buffer of that
// size and an fprintf into a memory stream, buffered on even lines and
// unbuffered on odd ones.  Writes for each
//   "R E KEPT GUARD F FE LENGTH\n", the KEPT bytes of the buffer, then the
//   LENGTH bytes the stream took,
// where R and F are what snprintf and fprintf returned, E and FE their
// errno (0 when they did not fail), GUARD 1 when nothing was written past
// the buffer.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../format_cases.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

namespace {

constexpr size_t guard = 16;
char buffer[1 << 16];

void run(const FormatCase& c, bool unbuffered) {
    memset(buffer, 'Z', c.size + guard);
    char* room = c.size ? buffer : nullptr;
    errno = 0;
    int r =
        with_arguments(c, [&](auto... args) { return snprintf(room, c.size, c.format, args...); });
    int e = r < 0 ? errno : 0;
    bool intact = true;
    for (size_t i = c.size; i < c.size + guard; ++i) intact = intact && buffer[i] == 'Z';
    size_t kept = c.size ? strlen(buffer) : 0;
    // A null byte of %c ends strlen early: the count tells what was kept.
    if (r > 0 && c.size)
        kept = static_cast<size_t>(r) < c.size ? static_cast<size_t>(r) : c.size - 1;

    char* text = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    if (!stream) exit(2);
    if (unbuffered) setvbuf(stream, nullptr, _IONBF, 0);
    errno = 0;
    int f = with_arguments(c, [&](auto... args) { return fprintf(stream, c.format, args...); });
    int fe = f < 0 ? errno : 0;
    fclose(stream);
    printf("%d %d %zu %d %d %d %zu\n", r, e, kept, intact ? 1 : 0, f, fe, length);
    fwrite(buffer, 1, kept, stdout);
    fwrite(text, 1, length, stdout);
    free(text);
}

}  // namespace

int main() {
    static char line[1 << 16];
    for (bool odd = false; fgets(line, sizeof line, stdin); odd = !odd) {
        char* field[7];
        char* p = line;
        for (char*& f : field) {
            f = p;
            p += strcspn(p, "\t\n");
            if (*p) *p++ = 0;
        }
        FormatCase c{field[6],       field[0][0],    atoi(field[1]),
                     atoi(field[2]), atoi(field[3]), strtoul(field[4], nullptr, 10),
                     field[5]};
        run(c, odd);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
