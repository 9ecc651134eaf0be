// The printf formatter of formatting.h.
#include "formatting.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

namespace {

static_assert(sizeof(ptrdiff_t) == sizeof(size_t), "a ptrdiff_t is read back as a size_t");

// Each bit is 1 shifted by the character's place in read_directive's flags string: '-' is at 0 and
// gives 1, '#' is at 4 and gives 16. The two orders must change together.
enum Flag : unsigned { left = 1, zero = 2, plus = 4, space = 8, alternate = 16 };
enum class Length { none, hh, h, l, ll, z, j, t };

// One conversion as its text gives it.
struct Directive {
    unsigned flags = 0;
    int width = 0;
    int precision = -1;  // -1: none given
    bool width_star = false;
    bool precision_star = false;
    Length length = Length::none;
    char conversion = 0;
};

// A width's or a precision's digits; false when they count past an int.
bool read_count(const char*& p, int& count) {
    // The limit is checked after each digit, so n stays far inside a long long however many digits
    // follow. No digits at all count as 0.
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > INT_MAX) return false;
    }
    count = static_cast<int>(n);
    return true;
}

// Leaves p on the conversion character. For 'h' and 'l' the step to the second letter is part of
// the test, so a single letter is already passed when it fails.
Length read_length(const char*& p) {
    switch (*p) {
        case 'h':
            return *++p == 'h' ? (++p, Length::hh) : Length::h;
        case 'l':
            return *++p == 'l' ? (++p, Length::ll) : Length::l;
        case 'z':
            return ++p, Length::z;
        case 'j':
            return ++p, Length::j;
        case 't':
            return ++p, Length::t;
        default:
            return Length::none;
    }
}

// Reads the conversion after a '%' at P into DIRECTIVE, P left past it:
// 0, or the error number of a conversion this formatter does not make.
int read_directive(const char*& p, Directive& directive) {
    // Only a '%' directly after the first is taken here; "%5%" runs on to the switch and is
    // refused with EINVAL.
    if (*p == '%') return ++p, directive.conversion = '%', 0;
    // The flag characters in the order of their bits.
    static const char flags[] = "-0+ #";
    // The test of *p comes first because strchr also finds the terminator: at the end of the
    // format it would return a match, and the loop would run past the text.
    for (const char* flag; *p && (flag = strchr(flags, *p)); ++p)
        directive.flags |= 1u << (flag - flags);
    if (*p == '*')
        directive.width_star = true, ++p;
    else if (!read_count(p, directive.width))
        return EOVERFLOW;
    // A '.' without digits sets precision 0, which differs from the -1 of no precision: "%.s"
    // writes nothing, "%s" the whole text.
    if (*p == '.') {
        if (*++p == '*')
            directive.precision_star = true, ++p;
        else if (!read_count(p, directive.precision))
            return EOVERFLOW;
    }
    directive.length = read_length(p);
    directive.conversion = *p;
    switch (directive.conversion) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            break;
        // Wide characters and pointers of other sizes are not made.
        case 'c':
        case 's':
        case 'p':
            if (directive.length != Length::none) return EINVAL;
            break;
        // Also takes a format that ends inside a conversion: the character is then the terminator,
        // and returning before the step below keeps p from passing it.
        default:
            return EINVAL;
    }
    return ++p, 0;
}

// The whole format read before anything is written: a conversion that
// would be misprinted stops the call while it has written nothing.
int check_format(const char* p) {
    while ((p = strchr(p, '%'))) {
        Directive directive;
        // p is left past the whole conversion, so the second '%' of "%%" is not taken for the
        // start of another.
        if (int error = read_directive(++p, directive)) return error;
    }
    return 0;
}

// Puts text into the output's room, handing it on as it fills.
struct Writer {
    // total counts every byte put into the room, including those a hand-on later drops, and
    // becomes the return value of format_text. Once failed is set it stays set, and later puts do
    // nothing.
    FormatOutput& output;
    size_t total = 0;
    bool failed = false;

    // Room for at least one byte, or false once the hand-on failed.
    bool room() {
        if (failed) return false;
        if (output.at != output.end) return true;
        // A hand-on that reports success but leaves no room counts as a failure; the loops below
        // would otherwise copy pieces of 0 bytes forever.
        failed = !output.hand_on(output) || output.at == output.end;
        return !failed;
    }
    void put_text(const char* text, size_t length) {
        while (length && room()) {
            size_t piece = static_cast<size_t>(output.end - output.at);
            if (piece > length) piece = length;
            memcpy(output.at, text, piece);
            output.at += piece, text += piece, length -= piece, total += piece;
        }
    }
    void put_run(char c, size_t length) {
        while (length && room()) {
            size_t piece = static_cast<size_t>(output.end - output.at);
            if (piece > length) piece = length;
            memset(output.at, c, piece);
            output.at += piece, length -= piece, total += piece;
        }
    }
    void finish() { failed = failed || !output.hand_on(output); }
};

// TEXT of LENGTH bytes within the directive's width, on the left under '-'.
void put_padded(Writer& writer, const Directive& directive, const char* text, size_t length) {
    // The width is never negative here: the format's digits cannot make it so, and put_conversion
    // turns a negative '*' into '-' and its magnitude. The '0' flag is not looked at, so text and
    // characters are padded with spaces.
    size_t width = static_cast<size_t>(directive.width);
    size_t pad = width > length ? width - length : 0;
    if (!(directive.flags & left)) writer.put_run(' ', pad);
    writer.put_text(text, length);
    if (directive.flags & left) writer.put_run(' ', pad);
}

// The digits of VALUE in BASE, written backwards from END; returns the first.
char* put_digits(char* end, uintmax_t value, unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Most values fit a machine word, whose division is the cheap one.
    unsigned long word = static_cast<unsigned long>(value);
    if (word == value) {
        // A value of 0 yields no digits; put_integer supplies the "0" through its default
        // precision.
        for (; word; word /= base) *--end = digits[word % base];
        return end;
    }
    for (; value; value /= base) *--end = digits[value % base];
    return end;
}

void put_integer(Writer& writer, const Directive& directive, uintmax_t magnitude, bool negative) {
    char conversion = directive.conversion;
    bool hex = conversion == 'x' || conversion == 'X' || conversion == 'p';
    unsigned base = hex ? 16 : conversion == 'o' ? 8 : 10;
    char buffer[3 * sizeof(uintmax_t)];  // a 64-bit value in octal is 22 digits
    char* end = buffer + sizeof buffer;
    char* digits = put_digits(end, magnitude, base, conversion == 'X');
    size_t count = static_cast<size_t>(end - digits);

    char prefix[2];
    size_t prefix_length = 0;
    if (conversion == 'd' || conversion == 'i') {
        if (negative)
            prefix[prefix_length++] = '-';
        else if (directive.flags & plus)
            prefix[prefix_length++] = '+';
        else if (directive.flags & space)
            prefix[prefix_length++] = ' ';
    } else if (hex && (directive.flags & alternate) && magnitude) {
        // Left out for 0, so "%#x" of 0 gives "0" and not "0x0".
        prefix[prefix_length++] = '0';
        prefix[prefix_length++] = conversion == 'X' ? 'X' : 'x';
    }
    // The default of 1 is what prints a 0: count is 0, so one zero is added. Under "%.0d" nothing
    // is added and a 0 prints as no digits.
    size_t precision = directive.precision < 0 ? 1 : static_cast<size_t>(directive.precision);
    size_t zeros = precision > count ? precision - count : 0;
    // '#' with 'o' makes the first digit a 0, for a 0 under precision 0 too.
    if (conversion == 'o' && (directive.flags & alternate) && !zeros && (!count || *digits != '0'))
        zeros = 1;
    size_t width = static_cast<size_t>(directive.width);
    size_t body = prefix_length + zeros + count;
    // Zero padding goes between prefix and digits: "%08d" of -42 has a body of 3, gains 5 zeros
    // and gives "-0000042". A '-' flag or a given precision turns it off, and spaces fill the
    // width instead.
    if ((directive.flags & zero) && !(directive.flags & left) && directive.precision < 0 &&
        width > body)
        zeros += width - body, body = width;
    size_t pad = width > body ? width - body : 0;
    if (!(directive.flags & left)) writer.put_run(' ', pad);
    writer.put_text(prefix, prefix_length);
    writer.put_run('0', zeros);
    writer.put_text(digits, count);
    if (directive.flags & left) writer.put_run(' ', pad);
}

// args is a pointer so that each va_arg advances the list put_conversion goes on reading. Types
// narrower than int arrive promoted, so they are read as int and then cut down: "%hhd" of 300
// gives 44.
intmax_t signed_argument(Length length, va_list* args) {
    switch (length) {
        case Length::hh:
            return static_cast<signed char>(va_arg(*args, int));
        case Length::h:
            return static_cast<short>(va_arg(*args, int));
        case Length::l:
            return va_arg(*args, long);
        case Length::ll:
            return va_arg(*args, long long);
        case Length::z:
            return va_arg(*args, ssize_t);
        case Length::j:
            return va_arg(*args, intmax_t);
        case Length::t:
            return va_arg(*args, ptrdiff_t);
        default:
            return va_arg(*args, int);
    }
}

uintmax_t unsigned_argument(Length length, va_list* args) {
    switch (length) {
        case Length::hh:
            return static_cast<unsigned char>(va_arg(*args, unsigned));
        case Length::h:
            return static_cast<unsigned short>(va_arg(*args, unsigned));
        case Length::l:
            return va_arg(*args, unsigned long);
        case Length::ll:
            return va_arg(*args, unsigned long long);
        case Length::z:
            return va_arg(*args, size_t);
        case Length::j:
            return va_arg(*args, uintmax_t);
        case Length::t:
            // The cast to size_t comes before the widening to uintmax_t, so a negative value keeps
            // the width of its own type: where that is 32 bits, -1 prints under 'x' as eight f
            // digits.
            return static_cast<size_t>(va_arg(*args, ptrdiff_t));
        default:
            return va_arg(*args, unsigned);
    }
}

void put_string(Writer& writer, const Directive& directive, const char* text) {
    // glibc's text for a null string, cut whole by a short precision.
    if (!text) text = directive.precision < 0 || directive.precision >= 6 ? "(null)" : "";
    // With a precision, strnlen reads no further than that many bytes, so the text then needs no
    // terminator.
    size_t length = directive.precision < 0 ? strlen(text) : strnlen(text, directive.precision);
    put_padded(writer, directive, text, length);
}

// directive is taken by value, so the '#' set here for the "0x" stays out of the caller's copy.
void put_pointer(Writer& writer, Directive directive, const void* pointer) {
    if (!pointer) return put_padded(writer, directive, "(nil)", 5);
    directive.flags |= alternate;
    put_integer(writer, directive, reinterpret_cast<uintptr_t>(pointer), false);
}

// Takes the arguments of DIRECTIVE and writes it: 0, or an error number.
int put_conversion(Writer& writer, Directive& directive, va_list* args) {
    // The arguments are taken in the order C lays down: width, precision, then the value. INT_MIN
    // is refused because its magnitude does not fit an int.
    if (directive.width_star) {
        int width = va_arg(*args, int);
        if (width == INT_MIN) return EOVERFLOW;
        if (width < 0) directive.flags |= left, width = -width;
        directive.width = width;
    }
    if (directive.precision_star) {
        int precision = va_arg(*args, int);
        directive.precision = precision < 0 ? -1 : precision;
    }
    switch (directive.conversion) {
        case '%':
            writer.put_text("%", 1);
            break;
        case 'd':
        case 'i': {
            intmax_t value = signed_argument(directive.length, args);
            uintmax_t magnitude = static_cast<uintmax_t>(value);
            // Negated as unsigned, where wrapping is defined: -5 becomes 2^64 - 5 in 64 bits, and
            // 0 minus that is 5. The lowest intmax_t has no positive counterpart, yet comes out
            // right too.
            put_integer(writer, directive, value < 0 ? 0 - magnitude : magnitude, value < 0);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(*args, int));
            put_padded(writer, directive, &c, 1);
            break;
        }
        case 's':
            put_string(writer, directive, va_arg(*args, const char*));
            break;
        case 'p':
            put_pointer(writer, directive, va_arg(*args, const void*));
            break;
        // Only 'u', 'o', 'x' and 'X' reach this, since check_format has refused every other
        // character.
        default:
            put_integer(writer, directive, unsigned_argument(directive.length, args), false);
    }
    return 0;
}

}  // namespace

int format_text(FormatOutput& output, const char* format, va_list args) {
    if (int error = check_format(format)) {
        errno = error;
        return -1;
    }
    va_list own;
    // The caller's list is not advanced. A local copy also has the true va_list type: where that
    // is an array, the parameter is a mere pointer and &args would not fit va_list*.
    va_copy(own, args);
    Writer writer{output};
    int error = 0;
    for (const char* p = format; *p && !error && !writer.failed;) {
        // strchrnul gives the terminator when no '%' is left, so the tail of the format goes out
        // as one piece.
        const char* percent = strchrnul(p, '%');
        writer.put_text(p, static_cast<size_t>(percent - p));
        if (!*(p = percent)) break;
        Directive directive;
        // The result can be ignored because check_format has already read this same text without
        // an error.
        read_directive(++p, directive);
        error = put_conversion(writer, directive, &own);
        if (writer.total > INT_MAX) error = EOVERFLOW;
    }
    va_end(own);
    // Asked again for the text after the last conversion: a count of exactly INT_MAX passes inside
    // the loop, and one more plain character exceeds it.
    if (writer.total > INT_MAX) error = EOVERFLOW;
    // Comes before the error is returned, so text written ahead of a bad '*' width or an overflow
    // is still handed on. A failed hand-on returns -1 without errno being set here.
    writer.finish();
    if (writer.failed) return -1;
    if (error) {
        errno = error;
        return -1;
    }
    return static_cast<int>(writer.total);
}

namespace {

// snprintf's room: the caller's buffer, then scratch room for the rest,
// which is counted and dropped.
struct Bounded {
    char scratch[64];
};

// The first call moves the output from the caller's buffer to scratch; later ones start scratch
// over, so any length is counted in 64 bytes of room.
bool drop_rest(FormatOutput& output) {
    auto& bounded = *static_cast<Bounded*>(output.context);
    output.at = bounded.scratch;
    output.end = bounded.scratch + sizeof bounded.scratch;
    return true;
}

}  // namespace

int format_into(char* buffer, size_t size, const char* format, va_list args) {
    Bounded bounded;
    // One byte is held back for the terminator. With size 0 the room is empty from the start, so
    // everything goes to scratch and buffer is never written.
    FormatOutput output{buffer, size ? buffer + size - 1 : buffer, drop_rest, &bounded};
    int count = format_text(output, format, args);
    if (size) {
        // With size 4 and "hello", "hel" is kept, the terminator goes to buffer[3] and 5 is
        // returned, so a count of size or more means the text was cut. A failure leaves an empty
        // string.
        size_t kept = count < 0 ? 0 : static_cast<size_t>(count);
        buffer[kept < size - 1 ? kept : size - 1] = 0;
    }
    return count;
}
