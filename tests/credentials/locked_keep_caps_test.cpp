// Keep-caps locked off: an id change that would lose the permitted flag
// fails with its message instead of going on with emptied sets; where
// keep-caps is not needed the change goes ahead.
#include <errno.h>
#include <pwd.h>
#include <string.h>

#include "credentials_test.h"

namespace {

const std::string eperm = strerror(EPERM);

TEST(LockedKeepCaps, AnIdChangeThatWouldEmptyTheSetsFails) {
    KELRUN_REQUIRE_ROOT();
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) KELRUN_SKIP("the user database has no nobody");
    const std::string uid = std::to_string(nobody->pw_uid);
    // Every capability held stays permitted, none effective: the library
    // raises cap_setuid for the call itself, and the fixup would still
    // empty the permitted flag.
    const uint64_t held = status_mask(self_status(), "CapPrm");
    std::string permitted_only = "--caps=";
    for (int c = 0; c < 64; ++c) {
        if (!(held & (uint64_t{1} << c))) continue;
        // Appended piece by piece: g++ -O3 misreads a joined temporary as
        // an overlapping copy.
        if (permitted_only.size() > 7) permitted_only += ',';
        permitted_only += std::to_string(c);
    }
    permitted_only += "=p";
    expect_refusals(
        {
            {.args = {"--secbits=0x20", "--cap-uid=1000", "--current"},
             .err = "Failed to cap_setuid(1000): " + eperm + "\n"},
            {.args = {"--secbits=0x20", permitted_only, "--cap-uid=1000", "--current"},
             .err = "Failed to cap_setuid(1000): " + eperm + "\n"},
            {.args = {"--secbits=0x20", "--user=nobody", "--current"},
             .err = "Failed to set uid=" + uid + "(user=nobody): " + eperm + "\n"},
        },
        {});
}

TEST(LockedKeepCaps, NoSetuidFixupNeedsNoKeepCaps) {
    KELRUN_REQUIRE_ROOT();
    const std::string own = run_kelrun({"--current"}).out;
    // Locked off, with no-setuid-fixup: the kernel empties nothing.
    const RunResult r = run_kelrun({"--secbits=0x24", "--cap-uid=1000", "--current"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, own);
}

}  // namespace
