// One call of a printf-family function described as data, so that the
// test program (glibc) and the static helper (musl, the tool's formatter)
// make the same call: the format, the type of its value, the * arguments
// it takes before it, and the buffer size for snprintf.  Plain C++ only:
// the helper links no C++ run-time library.
#ifndef KELRUN_TESTS_BASE_FORMAT_CASES_H
#define KELRUN_TESTS_BASE_FORMAT_CASES_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>

struct FormatCase {
    const char* format;
    // The value's type: i int, u unsigned, l long, L unsigned long,
    // q long long, Q unsigned long long, z size_t, Z ssize_t, j intmax_t,
    // J uintmax_t, t ptrdiff_t, s a string (VALUE itself), n a null string,
    // p a pointer (VALUE in hex), f a double, - no value.
    char type;
    // The * arguments before the value: 0 none, 1 the width, 2 the width
    // and the precision, 3 the precision.
    int stars;
    int width;
    int precision;
    size_t size;
    const char* value;
};

template <class Print, class... Before>
int with_value(const FormatCase& c, Print& print, Before... before) {
    long long s = strtoll(c.value, nullptr, 0);
    unsigned long long u = strtoull(c.value, nullptr, c.type == 'p' ? 16 : 0);
    switch (c.type) {
        case 'i':
            return print(before..., static_cast<int>(s));
        case 'u':
            return print(before..., static_cast<unsigned>(u));
        case 'l':
            return print(before..., static_cast<long>(s));
        case 'L':
            return print(before..., static_cast<unsigned long>(u));
        case 'q':
            return print(before..., s);
        case 'Q':
            return print(before..., u);
        case 'z':
            return print(before..., static_cast<size_t>(u));
        case 'Z':
            return print(before..., static_cast<ssize_t>(s));
        case 'j':
            return print(before..., static_cast<intmax_t>(s));
        case 'J':
            return print(before..., static_cast<uintmax_t>(u));
        case 't':
            return print(before..., static_cast<ptrdiff_t>(s));
        case 's':
            return print(before..., c.value);
        case 'n':
            return print(before..., static_cast<const char*>(nullptr));
        case 'p':
            return print(before..., reinterpret_cast<void*>(static_cast<uintptr_t>(u)));
        case 'f':
            return print(before..., 1.5);
        default:
            return print(before...);
    }
}

// Calls PRINT (a function of the arguments after the format) as C says.
template <class Print>
int with_arguments(const FormatCase& c, Print&& print) {
    switch (c.stars) {
        case 1:
            return with_value(c, print, c.width);
        case 2:
            return with_value(c, print, c.width, c.precision);
        case 3:
            return with_value(c, print, c.precision);
        default:
            return with_value(c, print);
    }
}

#endif
