// cap_free and the object checks of every call refuse what the library did
// not hand out, or no longer holds, without touching it: not the memory a
// pointer points at and not the memory in front of it.
#include <errno.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <velquor.h>

namespace {

// A page the process may use, right after one it may not touch: any read
// in front of the pointer ends the test with SIGSEGV.
struct GuardedPage {
    unsigned char* start = nullptr;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));

    GuardedPage() {
        void* map = mmap(nullptr, 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) abort();
        start = static_cast<unsigned char*>(map) + page;
        if (mprotect(start, page, PROT_READ | PROT_WRITE) != 0) abort();
    }
    ~GuardedPage() { munmap(start - page, 2 * page); }
};

void expect_refused(int result) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
}

TEST(Memory, ForeignPointersAreRefusedUntouched) {
    GuardedPage guarded;
    alignas(64) unsigned char on_stack[64] = {};
    void* from_malloc = malloc(64);
    ASSERT_NE(from_malloc, nullptr);
    void* const foreign[] = {guarded.start, guarded.start + 16, on_stack + 32, from_malloc};
    for (void* p : foreign) {
        SCOPED_TRACE(p);
        errno = 0;
        expect_refused(cap_free(p));
        // The calls that take an object check it the same way.
        cap_flag_value_t value;
        expect_refused(cap_get_flag(static_cast<cap_t>(p), 0, CAP_EFFECTIVE, &value));
        expect_refused(cap_set_proc(static_cast<cap_t>(p)));
        expect_refused(cap_iab_set_proc(static_cast<cap_iab_t>(p)));
        EXPECT_EQ(cap_dup(static_cast<cap_t>(p)), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
    // Nothing was written either.
    for (size_t i = 0; i < guarded.page; ++i) ASSERT_EQ(guarded.start[i], 0) << i;
    free(from_malloc);
}

TEST(Memory, ReleasedAndInteriorPointersAreRefused) {
    cap_t set = cap_init();
    cap_t other = cap_init();
    char* text = cap_to_name(5);
    ASSERT_NE(set, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(text, nullptr);

    errno = 0;
    expect_refused(cap_free(reinterpret_cast<unsigned char*>(set) + 16));
    expect_refused(cap_free(text + 1));

    EXPECT_EQ(cap_free(set), 0);
    expect_refused(cap_free(set));
    expect_refused(cap_clear(set));
    EXPECT_EQ(cap_to_text(set, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);

    // The others are still live, whatever order they are released in.
    EXPECT_EQ(cap_clear(other), 0);
    EXPECT_EQ(cap_free(text), 0);
    expect_refused(cap_free(text));
    EXPECT_EQ(cap_free(other), 0);
}

// An object of one kind is not accepted where another is wanted.
TEST(Memory, ObjectsOfAnotherKindAreRefused) {
    cap_t set = cap_init();
    cap_iab_t iab = cap_iab_init();
    ASSERT_NE(set, nullptr);
    ASSERT_NE(iab, nullptr);
    errno = 0;
    EXPECT_EQ(cap_iab_to_text(reinterpret_cast<cap_iab_t>(set)), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    expect_refused(cap_clear(reinterpret_cast<cap_t>(iab)));
    EXPECT_EQ(cap_free(set), 0);
    EXPECT_EQ(cap_free(iab), 0);
}

bool aligned_as_malloc(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % alignof(max_align_t) == 0;
}

// Every object and text is aligned as the allocator's own blocks are; the
// header in front of it is read and written by each call, so a header
// aligned more strictly than the allocator guarantees (a fault UBSan
// reports on a 32-bit ARM glibc) shows here under the sanitizers.
TEST(Memory, EveryObjectIsAlignedAsTheAllocatorAlignsItsBlocks) {
    constexpr int rounds = 64;
    void* made[3 * rounds];
    int count = 0;
    for (int i = 0; i < rounds; ++i) {
        cap_t set = cap_init();
        cap_iab_t iab = cap_iab_init();
        // Names, then numbers: texts of several lengths.
        char* text = cap_to_name(i);
        for (void* p :
             {static_cast<void*>(set), static_cast<void*>(iab), static_cast<void*>(text)}) {
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(aligned_as_malloc(p)) << p;
            made[count++] = p;
        }
        // A malloc block between them moves the next ones to another offset.
        free(malloc(static_cast<size_t>(i) * 8 + 1));
    }
    for (int i = 0; i < count; ++i) EXPECT_EQ(cap_free(made[i]), 0) << i;
}

// Many live objects, released in an order unlike the one they were made in.
TEST(Memory, ManyLiveObjectsAreEachFoundOnce) {
    constexpr int count = 500;
    cap_t sets[count];
    for (cap_t& s : sets) ASSERT_NE(s = cap_init(), nullptr);
    for (int start : {1, 0})
        for (int i = start; i < count; i += 2) EXPECT_EQ(cap_free(sets[i]), 0) << i;
    for (cap_t s : sets) EXPECT_EQ(cap_free(s), -1);
}

// Released memory may serve the next object: that object starts empty
// whatever the released one held, and the released pointer stays refused
// until then.
TEST(Memory, ANewObjectHoldsNothingOfAReleasedOne) {
    const struct {
        const char* name;
        void* (*make_full)();
    } released[] = {
        {"full set", [] { return static_cast<void*>(cap_from_text("=eip")); }},
        {"full tuple",
         [] { return static_cast<void*>(cap_iab_from_text("!^cap_chown,!^cap_kill,!%cap_bpf")); }},
        {"text", [] { return static_cast<void*>(cap_to_name(5)); }},
    };
    for (const auto& r : released) {
        SCOPED_TRACE(r.name);
        void* full = r.make_full();
        ASSERT_NE(full, nullptr);
        ASSERT_EQ(cap_free(full), 0);
        expect_refused(cap_free(full));

        cap_t set = cap_init();
        ASSERT_NE(set, nullptr);
        for (cap_value_t c = 0; c < 64; ++c)
            for (cap_flag_t flag : {CAP_EFFECTIVE, CAP_PERMITTED, CAP_INHERITABLE}) {
                cap_flag_value_t value = CAP_SET;
                ASSERT_EQ(cap_get_flag(set, c, flag, &value), 0);
                EXPECT_EQ(value, CAP_CLEAR) << c << " " << flag;
            }
        EXPECT_EQ(cap_free(set), 0);

        void* again = r.make_full();
        ASSERT_EQ(cap_free(again), 0);
        cap_iab_t iab = cap_iab_init();
        ASSERT_NE(iab, nullptr);
        char* text = cap_iab_to_text(iab);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
        cap_free(text);
        cap_free(iab);
    }
}

}  // namespace
