// Private to the report: text for standard output gathered on the stack and
// handed to stdio in large pieces.  printf's cost for each short line or
// entry would otherwise be most of the report's own work.
#ifndef KELRUN_REPORT_REPORT_TEXT_H
#define KELRUN_REPORT_REPORT_TEXT_H

#include <stddef.h>
#include <string.h>

struct ReportText {
    char data[4096];
    size_t len = 0;
};

// Flushes first when the text does not fit; writes it directly when it is
// larger than the whole buffer.
void put_bytes_slow(ReportText& out, const char* text, size_t size);
// Inline, so that a literal's few bytes are copied without a call.
inline void put_bytes(ReportText& out, const char* text, size_t size) {
    if (size > sizeof out.data - out.len) return put_bytes_slow(out, text, size);
    memcpy(out.data + out.len, text, size);
    out.len += size;
}
void put_text(ReportText& out, const char* text);
// A string literal, its length known without counting.
template <size_t N>
void put_literal(ReportText& out, const char (&text)[N]) {
    put_bytes(out, text, N - 1);
}
// Digits of value in base 8, 10 or 16 (lower case), as printf's %lo, %lu, %lx.
void put_number(ReportText& out, unsigned long value, unsigned base = 10);
void put_signed(ReportText& out, long value);
// "%u(%s)": an id and its name, escaped with the separators.
void put_named(ReportText& out, unsigned id, const char* name);
// Writes what out holds to standard output and empties it.
void flush_text(ReportText& out);

#endif
