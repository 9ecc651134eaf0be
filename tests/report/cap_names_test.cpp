// The names the report prints come from cap_static_name, which keeps what
// the library gave once: it must answer exactly as cap_to_name does, for
// named and numbered capabilities alike, and answer the same again.
#include <velquor.h>

#include <string>

#include "caplib.h"
#include "harness/harness.h"

namespace {

std::string library_name(cap_value_t cap) {
    char* name = cap_to_name(cap);
    const std::string text = name ? name : "(null)";
    cap_free(name);
    return text;
}

TEST(CapStaticName, AnswersAsTheLibraryForEveryBit) {
    for (cap_value_t cap = 0; cap < 64; ++cap) {
        const char* first = cap_static_name(cap);
        ASSERT_NE(first, nullptr) << cap;
        EXPECT_EQ(first, library_name(cap)) << cap;
        EXPECT_EQ(cap_static_name(cap), first) << "asked again, " << cap;
    }
}

TEST(CapStaticName, NoNameOutsideTheBits) {
    EXPECT_EQ(cap_static_name(-1), nullptr);
    EXPECT_EQ(cap_static_name(64), nullptr);
}

}  // namespace
