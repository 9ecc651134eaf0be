// The tool's printf formatter against glibc's vsnprintf: a table of the
// conversions the tool's messages and reports use and their edges, then a
// seeded sweep over every flag, width, precision, length and conversion
// the formatter makes.  The formatter is called directly; in the static
// build the same calls go through musl's snprintf and fprintf of a static
// helper as well, which reach the formatter through the binary's own
// vsnprintf and vfprintf.
#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "format_cases.h"
#include "formatting.h"
#include "harness/emulation.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

namespace {

// format_into takes a va_list, while the lambda in formatter() holds its arguments as a pack. This
// variadic wrapper turns one into the other, so the formatter can be called just as snprintf is.
int ours(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int count = format_into(buffer, size, format, args);
    va_end(args);
    return count;
}

// A case as the test keeps it; value and format owned.
struct Row {
    std::string format;
    char type;
    std::string value;
    // Room for most results. A longer one is cut: "%s" with the 700 bytes of long_text keeps 511
    // and still counts 700.
    size_t size = 512;
    // The same codes as FormatCase::stars; width and precision are passed only when stars asks for
    // them.
    int stars = 0;
    int width = 0;
    int precision = 0;
    // The case borrows the pointers of this row's strings, so the row must outlive it and stay
    // unchanged meanwhile. The order is that of FormatCase's fields, not of Row's.
    FormatCase call() const {
        return {format.c_str(), type, stars, width, precision, size, value.c_str()};
    }
};

// What one snprintf gave: its count, the bytes it kept, whether it wrote
// past the buffer.
struct Result {
    int count;
    std::string kept;
    bool past_the_end;
    // Compares all three members, so one EXPECT_EQ covers the count, the text and the overrun
    // check.
    bool operator==(const Result&) const = default;
};

// GoogleTest prints a Result through this when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Result& r) {
    return out << r.count << " \"" << r.kept << "\"" << (r.past_the_end ? " past the end" : "");
}

// Bytes kept behind the buffer, outside the size the call is told, so that an overrun lands where
// bounded() can see it.
constexpr size_t guard = 16;

// Makes one call under watch: the whole buffer and its guard are filled with 'Z', PRINT gets the
// room and the size before the case's own arguments, and the buffer is then read back. Both
// printers go through here, so their Results can be compared directly.
template <class Print>
Result bounded(const Row& row, Print&& print) {
    std::vector<char> buffer(row.size + guard, 'Z');
    // C lets snprintf take a null buffer when the size is 0; such a call only counts.
    char* room = row.size ? buffer.data() : nullptr;
    FormatCase c = row.call();
    int count = with_arguments(c, [&](auto... args) { return print(room, row.size, args...); });
    Result result{count, "", false};
    // The scan for a null byte serves failed and empty calls; a positive count replaces it.
    // "truncated" in 5 bytes counts 9 and keeps min(9, 4) = 4, "trun", while "[%c]" of 0 counts 3
    // and keeps all three bytes, the null one included.
    if (row.size) {
        size_t kept = 0;
        while (kept < row.size && buffer[kept] != 0) ++kept;
        // A %c of a null byte: the count tells the length.
        if (count > 0) kept = std::min<size_t>(count, row.size - 1);
        result.kept.assign(buffer.data(), kept);
        // A missing terminator is reported as an overrun too. If the buffer holds no null byte and
        // the count is not positive, kept equals the size and this reads the first guard byte,
        // which is 'Z'.
        if (buffer[kept] != 0) result.past_the_end = true;
    }
    for (size_t i = row.size; i < row.size + guard; ++i)
        if (buffer[i] != 'Z') result.past_the_end = true;
    return result;
}

Result glibc(const Row& row) {
    return bounded(row, [&](char* b, size_t n, auto... args) {
        return snprintf(b, n, row.format.c_str(), args...);
    });
}

Result formatter(const Row& row) {
    return bounded(row, [&](char* b, size_t n, auto... args) {
        return ours(b, n, row.format.c_str(), args...);
    });
}

// Gives every field of the row, so that a failing case, a random one too, can be repeated by hand
// as a row of the table.
std::string described(const Row& row) {
    return "format \"" + row.format + "\" type " + row.type + " value \"" + row.value + "\" size " +
           std::to_string(row.size) + " stars " + std::to_string(row.stars) + " width " +
           std::to_string(row.width) + " precision " + std::to_string(row.precision);
}

// Longer than both the default buffer of 512 and the formatter's chunk of 256, so it tests cutting
// and handing on in pieces.
const std::string long_text(700, 'w');

// One row for each format of FORMATS, all with one value.
void each(std::vector<Row>& rows, std::initializer_list<const char*> formats, char type,
          const std::string& value) {
    // The members left out keep Row's defaults: a buffer of 512 and no * arguments.
    for (const char* format : formats) rows.push_back({format, type, value});
}

std::vector<Row> table() {
    // The fields run format, type, value, size, stars, width, precision. So {"%.*s", 's',
    // "abcdef", 512, 3, 0, 2} passes only the precision 2 and gives "ab"; its width of 0 is not
    // used.
    std::vector<Row> rows = {
        {"plain text, no conversion", '-', ""},
        {"%%", '-', ""},
        {"100%% of %s", 's', "it"},
        {"%d", 'i', "-2147483648"},
        {"%i", 'i', "2147483647"},
        {"%+d", 'i', "-7"},
        {"% 05d", 'i', "42"},
        {"%+ d", 'i', "42"},
        {"%08.3d", 'i', "-42"},
        {"%-08d|", 'i', "-42"},
        {"%.5d", 'i', "-123"},
        {"%0x", 'u', "3735928559"},
        {"%u", 'u', "4294967295"},
        {"%#o", 'u', "8"},
        {"%#.3o", 'u', "8"},
        {"%#.4o", 'u', "8"},
        {"%X", 'u', "48879"},
        {"%hhd", 'i', "255"},
        {"%hhd", 'i', "-129"},
        {"%hhu", 'u', "4095"},
        {"%hhx", 'u', "4095"},
        {"%hd", 'i', "40000"},
        {"%hu", 'u', "70000"},
        {"%ld", 'l', "-9223372036854775807"},
        {"%lx", 'L', "18446744073709551615"},
        {"%lo", 'L', "18446744073709551615"},
        {"%lu", 'L', "4294967295"},
        {"%lld", 'q', "-9223372036854775808"},
        {"%llu", 'Q', "18446744073709551615"},
        {"%016llx", 'Q', "3735928559"},
        {"%016llx", 'Q', "18446744073709551615"},
        {"%zu", 'z', "4294967295"},
        {"%zd", 'Z', "-1"},
        {"%jd", 'j', "-9223372036854775808"},
        {"%ju", 'J', "18446744073709551615"},
        {"%jx", 'J', "18446744073709551615"},
        {"%td", 't', "-5"},
        {"%tu", 't', "5"},
        {"[%c]", 'i', "0"},
        {"%.0s", 's', "hello"},
        {"%.511s", 's', long_text},
        {"%.2s", 's', "\xc3\xa9t\xc3\xa9"},
        {"%s", 'n', ""},
        {"%.3s", 'n', ""},
        {"%10s", 'n', ""},
        {"%p", 'p', "1234"},
        // Widths and precisions past the formatter's chunk of 256 bytes.
        {"%300d|", 'i', "-1"},
        {"%-300u|", 'u', "1"},
        {"%.300d", 'i', "7"},
        {"%1000s", 's', "x"},
        {"%s", 's', long_text},
        {"%s and more", 's', long_text},
        // Results longer than the buffer: the count is the whole text's.
        {"%s", 's', "truncated", 5},
        {"%d", 'i', "-123456", 4},
        {"%s", 's', "x", 1},
        {"%s", 's', "fits", 5},
        {"%s", 's', "nothing kept", 0},
        {"%300d", 'i', "5", 0},
        {"%300d", 'i', "5", 100},
        {"%s", 's', long_text, 300},
        {"%*d", 'i', "5", 512, 1, 8},
        {"%*d|", 'i', "5", 512, 1, -8},
        {"%-*d|", 'i', "5", 512, 1, -8},
        {"%*.*d", 'i', "5", 512, 2, 6, 3},
        {"%*.*d", 'i', "5", 512, 2, 6, -3},
        {"%.*s", 's', "abcdef", 512, 3, 0, 2},
        {"%.*s", 's', "abcdef", 512, 3, 0, -1},
        {"%*s|", 's', "ab", 512, 1, 300},
    };
    // Zero with precision zero prints no digits, but the sign and the padding stay: "%.0d|" gives
    // "|" and "%+.0d|" gives "+|".
    each(rows,
         {"%d", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.0d|", "%.0i|", "%5.0d|", "%+.0d|",
          "% .0d|"},
         'i', "0");
    // The # flag treats zero differently by base: "%#.0o" still prints "0", while "%#x" prints "0"
    // without a 0x prefix.
    each(rows,
         {"%.0u|", "%.0x|", "%.0o|", "%o", "%#o", "%#.0o", "%#5o", "%#.3o", "%#x", "%#.0x|",
          "%#5.0x|"},
         'u', "0");
    // A width counts the 0x prefix and a precision does not, so "%#010x" and "%#.8x" both give
    // 0x000000ff.
    each(rows, {"%#x", "%#X", "%#010x", "%#-10x|", "%#.8x"}, 'u', "255");
    each(rows, {"%c", "%3c", "%-5c|"}, 'i', "65");
    each(rows, {"%s", "%10s", "%-10s|", "%.2s", "%.0s|"}, 's', "hello");
    each(rows, {"%p", "%20p", "%-20p|"}, 'p', "0");
    // C does not define #, 0 or a precision for %p, so what glibc prints is the whole rule for the
    // last three.
    each(rows, {"%20p", "%-20p|", "%#p", "%020p", "%.12p"}, 'p', "deadbeef");
    return rows;
}

TEST(Formatting, MatchesGlibcOnTheTable) {
    for (const Row& row : table()) EXPECT_EQ(formatter(row), glibc(row)) << described(row);
}

// A random conversion with the flags, width, precision and length the C
// standard defines for it (glibc and the formatter agree on the rest, but
// the sweep holds to what a format of the tool can mean).
Row random_row(std::mt19937& random) {
    // Takes C strings only, since the choices go into one array of pointers; the answer is a copy.
    auto pick = [&](auto... choices) {
        const char* all[] = {choices...};
        return std::string(all[random() % sizeof...(choices)]);
    };
    static const char conversions[] = "diuoxXcsp";
    // Nine letters; the array's closing null byte is not drawn.
    char conversion = conversions[random() % 9];
    Row row{"", 'i', "0"};
    std::string flags;
    for (char flag : std::string("-0+ #"))
        if (random() % 3 == 0) flags += flag;
    bool integer = conversion != 'c' && conversion != 's' && conversion != 'p';
    // Drops the drawn flags that the conversion does not take and leaves the rest in order.
    auto keep = [&](auto allowed) {
        std::string kept;
        for (char f : flags)
            if (std::string(allowed).find(f) != std::string::npos) kept += f;
        flags = kept;
    };
    if (conversion == 'd' || conversion == 'i')
        keep("-0+ ");
    else if (integer)
        keep("-0#");
    else if (conversion == 'p')
        keep("-0");
    else
        keep("-");
    std::string width, precision;
    switch (random() % 5) {
        case 0:
            break;
        case 1:
            width = std::to_string(random() % 12);
            break;
        case 2:
            width = std::to_string(200 + random() % 400);
            break;
        default:
            // From -300 to 299. A negative * width means the - flag and the width without its
            // sign, so left alignment can come from here as well.
            width = "*", row.stars = 1, row.width = static_cast<int>(random() % 600) - 300;
    }
    if (conversion != 'c' && random() % 2) {
        switch (random() % 4) {
            case 0:
                precision = ".";
                break;
            case 1:
                precision = "." + std::to_string(random() % 30);
                break;
            case 2:
                precision = "." + std::to_string(random() % 400);
                break;
            default:
                precision = ".*";
                // Depends on the width being chosen already: 2 when the width is a * too, 3 when
                // only the precision is.
                row.stars = row.stars ? 2 : 3;
                // From -10 to 29; a negative * precision counts as none given.
                row.precision = static_cast<int>(random() % 40) - 10;
        }
    }
    // For %s and %c it would bring back a flag that keep() has just removed.
    if (width == "0") width = "";  // a "0" width is the 0 flag
    std::string length;
    if (integer) {
        bool is_signed = conversion == 'd' || conversion == 'i';
        // The length and the type letter must change together: with_value() picks the C type of
        // the argument by the letter, and the formatter reads it by the length. hh and h still
        // pass an int or unsigned, and the formatter does the narrowing.
        switch (random() % 8) {
            case 0:
                length = "", row.type = is_signed ? 'i' : 'u';
                break;
            case 1:
                length = "hh", row.type = is_signed ? 'i' : 'u';
                break;
            case 2:
                length = "h", row.type = is_signed ? 'i' : 'u';
                break;
            case 3:
                length = "l", row.type = is_signed ? 'l' : 'L';
                break;
            case 4:
                length = "ll", row.type = is_signed ? 'q' : 'Q';
                break;
            case 5:
                length = "z", row.type = is_signed ? 'Z' : 'z';
                break;
            case 6:
                length = "j", row.type = is_signed ? 'j' : 'J';
                break;
            default:
                // FormatCase has no letter for an unsigned ptrdiff_t, so the unsigned conversions
                // pass a ptrdiff_t too.
                length = "t", row.type = 't';
        }
        uint64_t bits = (uint64_t(random()) << 32) | random();
        // Values too big for the type are meant to be here. 18446744073709551615 for an int stops
        // at LLONG_MAX in strtoll and becomes -1 in the cast, the same for both printers.
        row.value = pick("0", "1", "-1", "7", "-2147483648", "2147483647", "4294967295",
                         "-9223372036854775808", "9223372036854775807", "18446744073709551615");
        // The random shift of 0 to 63 bits gives numbers of every length instead of nearly always
        // the longest.
        if (random() % 3 == 0)
            row.value = std::to_string(bits >> (random() % 64)),
            row.value.insert(0, random() % 2 ? "-" : "");
    } else if (conversion == 'c') {
        row.type = 'i', row.value = std::to_string(random() % 256);
    } else if (conversion == 's') {
        row.type = random() % 8 ? 's' : 'n';
        row.value = pick("", "a", "text", "a longer text of some words", long_text.c_str());
    } else {
        row.type = 'p';
        row.value = pick("0", "1", "ff", "deadbeef", "7fffffff", "ffffffff");
    }
    // The marks on both sides show where padding begins and ends, and make the formatter go on
    // after the conversion.
    row.format = "<%" + flags + width + precision + length + conversion + ">";
    // The longest result is 702 bytes, long_text and the two marks, so 2000 holds every result
    // whole and the small sizes cut nearly all.
    row.size = std::stoul(pick("0", "1", "2", "7", "64", "300", "2000"));
    return row;
}

TEST(Formatting, MatchesGlibcOnASeededSweep) {
    // A fixed seed, so that the case number in a failure leads back to the same row on the next
    // run.
    std::mt19937 random(20261226);
    for (int i = 0; i < 20000; ++i) {
        Row row = random_row(random);
        ASSERT_EQ(formatter(row), glibc(row)) << "case " << i << ": " << described(row);
    }
}

// A conversion the formatter does not make is refused whole: nothing is
// written and the call fails with EINVAL, never a misprint.
const std::vector<Row> refused = {
    {"%f", 'f', ""},           {"before %e after", 'f', ""},
    {"%g", 'f', ""},           {"%a", 'f', ""},
    {"%Lf", 'f', ""},          {"ok %d then %n", 'i', "1"},
    {"%ls", 'n', ""},          {"%lc", 'i', "65"},
    {"%1$d", 'i', "1"},        {"%hs", 's', "x"},
    {"%zp", 'p', "1"},         {"%5%", '-', ""},
    {"%m", '-', ""},           {"%q", '-', ""},
    {"a trailing %", '-', ""}, {"%-", '-', ""},
};

TEST(Formatting, RefusesWhatItDoesNotMake) {
    for (const Row& row : refused) {
        errno = 0;
        // The buffer starts full of 'Z', so an empty text here means that the refused call put a
        // null byte first; an untouched buffer would come back as 512 bytes and past the end.
        EXPECT_EQ(formatter(row), (Result{-1, "", false})) << described(row);
        EXPECT_EQ(errno, EINVAL) << described(row);
    }
}

// Nothing reaches the output of a refused call, not even the text before
// the bad conversion, and the hand-on is never called.
TEST(Formatting, RefusedCallHandsNothingOn) {
    struct Counted {
        int calls;
        char room[4];
    } counted{0, {}};
    // The output is a room from at to end, a function that empties it when full, and a context.
    // This function captures nothing, so it finds its counter through the context.
    FormatOutput output{counted.room, counted.room + sizeof counted.room,
                        [](FormatOutput& o) {
                            auto& c = *static_cast<Counted*>(o.context);
                            ++c.calls;
                            // Gives the whole room back; the text in it is dropped, as only the
                            // calls matter here.
                            o.at = c.room, o.end = c.room + sizeof c.room;
                            return true;
                        },
                        &counted};
    auto format = [&](const char* text, ...) {
        va_list args;
        va_start(args, text);
        int count = format_text(output, text, args);
        va_end(args);
        return count;
    };
    EXPECT_EQ(format("a long text before the bad one %f", 1.0), -1);
    EXPECT_EQ(counted.calls, 0);
    // Not even the room was touched, so the bad conversion was found before any text was placed.
    EXPECT_EQ(output.at, counted.room);
    // The same output takes a good call whole, a piece at a time.
    EXPECT_EQ(format("%s", "longer than the room"), 20);
    // 20 bytes through a room of 4 make five full rooms, so the last one is handed on as well, not
    // left in the room.
    EXPECT_EQ(counted.calls, 5);
}

// A hand-on that fails ends the call with -1 and the hand-on's errno.
TEST(Formatting, FailedHandOnFails) {
    // Smaller than the 20 bytes below, so the formatter must call the hand-on.
    char room[8];
    FormatOutput output{room, room + sizeof room,
                        [](FormatOutput&) {
                            errno = ENOSPC;
                            return false;
                        },
                        nullptr};
    auto format = [&](const char* text, ...) {
        va_list args;
        va_start(args, text);
        int count = format_text(output, text, args);
        va_end(args);
        return count;
    };
    errno = 0;
    EXPECT_EQ(format("%s", "longer than the room"), -1);
    EXPECT_EQ(errno, ENOSPC);
}

// A text, a width or a precision longer than an int counts.
TEST(Formatting, RefusesCountsPastAnInt) {
    // 2147483648 is INT_MAX + 1, the first number that does not fit.
    EXPECT_EQ(formatter({"%2147483648d", 'i', "1"}), (Result{-1, "", false}));
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(formatter({"%.2147483648d", 'i', "1"}), (Result{-1, "", false}));
    EXPECT_EQ(errno, EOVERFLOW);
    errno = 0;
    // A negative * width is used without its sign, and that of INT_MIN is again 2147483648.
    EXPECT_EQ(formatter({"%*d", 'i', "1", 16, 1, INT_MIN}), (Result{-1, "", false}));
    EXPECT_EQ(errno, EOVERFLOW);
    errno = 0;
    EXPECT_EQ(formatter({"%*d%d", 'i', "1", 16, 1, INT_MAX}), (Result{-1, "", false}));
    EXPECT_EQ(errno, EOVERFLOW);
}

#ifdef FORMAT_HELPER_BINARY
// The same calls through musl's snprintf and fprintf in a static program
// that links the tool's vsnprintf and vfprintf.
struct Helped {
    // What the helper reports for one row. Each errno is 0 unless its call failed, and written is
    // the stream's text, which the row's size does not cut.
    Result snprintf_result;
    int snprintf_errno;
    int fprintf_count;
    int fprintf_errno;
    std::string written;
};

// Writes the rows to a file, runs the helper on it and reads one record back for each row. It
// stops at the first record that does not parse, so callers must compare the sizes before they
// index. No value or format may hold a tab or a newline, because the helper splits its lines
// there.
std::vector<Helped> through_helper(const std::vector<Row>& rows) {
    // A file of this run's own: ctest runs the tests side by side.
    std::string input_path = testing::TempDir() + "format_cases.XXXXXX";
    // mkstemp writes the name it chose over the X's, so input_path is the real name from here on.
    int descriptor = mkstemp(input_path.data());
    FILE* input = descriptor < 0 ? nullptr : fdopen(descriptor, "w");
    if (!input) ADD_FAILURE() << "cannot write " << input_path;
    // The order is that of the helper's field[0] to field[6]. An empty value leaves two tabs in a
    // row, which the helper reads as an empty field.
    for (const Row& r : rows)
        fprintf(input, "%c\t%d\t%d\t%d\t%zu\t%s\t%s\n", r.type, r.stars, r.width, r.precision,
                r.size, r.value.c_str(), r.format.c_str());
    // Closing flushes the rows to the file; the helper opens it only after this.
    fclose(input);
    std::string command;
    if (target_emulator()) {
        command += std::string("'") + target_emulator() + "' ";
        for (const std::string& a : emulator_arguments()) command += "'" + a + "' ";
    }
    command += std::string("'") + FORMAT_HELPER_BINARY + "' < '" + input_path + "'";
    FILE* output = popen(command.c_str(), "r");
    std::vector<Helped> results;
    for (size_t i = 0; i < rows.size(); ++i) {
        Helped h{};
        size_t kept = 0, length = 0;
        int intact = 0;
        // The header's own newline alone: the text after it may start blank.
        if (fscanf(output, "%d %d %zu %d %d %d %zu", &h.snprintf_result.count, &h.snprintf_errno,
                   &kept, &intact, &h.fprintf_count, &h.fprintf_errno, &length) != 7 ||
            fgetc(output) != '\n')
            break;
        // The texts may hold null bytes and newlines, so they are read by the lengths in the
        // header, not by a format.
        h.snprintf_result.kept.resize(kept);
        h.written.resize(length);
        if (fread(h.snprintf_result.kept.data(), 1, kept, output) != kept ||
            fread(h.written.data(), 1, length, output) != length)
            break;
        // The helper says whether the guard is intact, the opposite of this flag.
        h.snprintf_result.past_the_end = !intact;
        results.push_back(h);
    }
    // Waits for the helper and also catches one that printed its records but ended badly.
    EXPECT_EQ(pclose(output), 0);
    unlink(input_path.c_str());
    return results;
}

TEST(Formatting, StaticBinaryPrintsAsGlibc) {
    std::vector<Row> rows = table();
    // The sweep's seed again, so these are its first 3000 rows.
    std::mt19937 random(20261226);
    for (int i = 0; i < 3000; ++i) rows.push_back(random_row(random));
    std::vector<Helped> helped = through_helper(rows);
    ASSERT_EQ(helped.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        Result expected = glibc(rows[i]);
        EXPECT_EQ(helped[i].snprintf_result, expected) << described(rows[i]);
        EXPECT_EQ(helped[i].fprintf_count, expected.count) << described(rows[i]);
        Row whole = rows[i];
        // fprintf has no size limit, so its text is compared with a glibc result in a buffer of
        // 32768 bytes, which holds every row whole.
        whole.size = 1 << 15;
        EXPECT_EQ(helped[i].written, glibc(whole).kept) << described(rows[i]);
    }
}

TEST(Formatting, StaticBinaryRefusesWhatItDoesNotMake) {
    std::vector<Helped> helped = through_helper(refused);
    ASSERT_EQ(helped.size(), refused.size());
    for (size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(helped[i].snprintf_result, (Result{-1, "", false})) << described(refused[i]);
        // The helper clears errno before each of its two calls, so this value comes from the
        // refused snprintf itself.
        EXPECT_EQ(helped[i].snprintf_errno, EINVAL) << described(refused[i]);
        EXPECT_EQ(helped[i].fprintf_count, -1) << described(refused[i]);
        EXPECT_EQ(helped[i].fprintf_errno, EINVAL) << described(refused[i]);
        // The stream must stay empty even where good text comes before the bad conversion, as in
        // "before %e after", buffered or not.
        EXPECT_EQ(helped[i].written, "") << described(refused[i]);
    }
}
#endif

}  // namespace
