// The static binary's vfprintf and vsnprintf, in place of musl's: every
// printf, fprintf, snprintf and vsnprintf of the tool and of musl reaches
// one of the two.  musl's own would link its floating-point formatting,
// and on 128-bit long-double targets the soft-float helpers it calls, some
// 10 to 14 KiB of a size-limited binary that prints no such number.
#include <stdio.h>

#include "formatting.h"

namespace {

// Formatted a chunk at a time on the stack and handed to the stream with
// fwrite, so that any stream takes it (a buffered or unbuffered file, the
// memory streams) and an unbuffered one is written a chunk per write.
constexpr size_t chunk_size = 256;

struct Chunked {
    FILE* stream;
    char* chunk;
};

bool hand_to_stream(FormatOutput& output) {
    auto& chunked = *static_cast<Chunked*>(output.context);
    size_t length = static_cast<size_t>(output.at - chunked.chunk);
    output.at = chunked.chunk;
    output.end = chunked.chunk + chunk_size;
    return fwrite(chunked.chunk, 1, length, chunked.stream) == length;
}

}  // namespace

extern "C" int vfprintf(FILE* stream, const char* format, va_list args) {
    char chunk[chunk_size];
    Chunked chunked{stream, chunk};
    FormatOutput output{chunk, chunk + chunk_size, hand_to_stream, &chunked};
    return format_text(output, format, args);
}

extern "C" int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return format_into(buffer, size, format, args);
}
