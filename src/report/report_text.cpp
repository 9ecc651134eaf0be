// The report's stack buffer for standard output.
#include "report_text.h"

#include <stdio.h>
#include <string.h>

#include "base.h"

void flush_text(ReportText& out) {
    if (out.len > 0) fwrite(out.data, 1, out.len, stdout);
    out.len = 0;
}

void put_bytes_slow(ReportText& out, const char* text, size_t size) {
    flush_text(out);
    if (size > sizeof out.data) {
        fwrite(text, 1, size, stdout);
        return;
    }
    memcpy(out.data + out.len, text, size);
    out.len += size;
}

void put_text(ReportText& out, const char* text) { put_bytes(out, text, strlen(text)); }

void put_number(ReportText& out, unsigned long value, unsigned base) {
    char digits[32];
    char* end = digits + sizeof digits;
    char* p = end;
    do {
        *--p = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    put_bytes(out, p, static_cast<size_t>(end - p));
}

void put_signed(ReportText& out, long value) {
    if (value < 0) put_bytes(out, "-", 1);
    put_number(out, value < 0 ? 0UL - static_cast<unsigned long>(value)
                              : static_cast<unsigned long>(value));
}

// A name comes from a database that a less trusted party may write to.
void put_named(ReportText& out, unsigned id, const char* name) {
    put_number(out, id);
    put_literal(out, "(");
    // Escaped straight into the buffer: with room for four bytes, enough for
    // one escaped byte or any one character, every step makes progress.
    const size_t size = strlen(name);
    for (size_t done = 0; done < size;) {
        if (sizeof out.data - out.len < 4) flush_text(out);
        size_t used = 0;
        out.len += escape_some(name + done, size - done, out.data + out.len,
                               sizeof out.data - out.len, EscapeKind::name, &used);
        done += used;
    }
    put_literal(out, ")");
}
