// File capabilities for the programs a test prepares: the
// security.capability attribute (vfs_cap_data) as the kernel lays it out,
// little-endian on every machine.
#ifndef KELRUN_TESTS_HARNESS_FILE_CAPS_H
#define KELRUN_TESTS_HARNESS_FILE_CAPS_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>

// Revision 2, or revision 3 with the namespace's root id.
struct FileCaps {
    int revision = 0;  // 0: none
    bool effective = false;
    uint64_t permitted = 0, inheritable = 0;
    uint32_t root_id = 0;
};

inline void put_le32(unsigned char* at, uint32_t value) {
    for (int n = 0; n < 4; ++n) at[n] = static_cast<unsigned char>(value >> (8 * n));
}

// Gives path caps (nothing for revision 0).
inline void write_file_caps(const std::string& path, const FileCaps& caps) {
    if (caps.revision == 0) return;
    unsigned char raw[24] = {};
    put_le32(raw, (caps.revision == 3 ? 0x03000000u : 0x02000000u) | (caps.effective ? 1u : 0u));
    put_le32(raw + 4, static_cast<uint32_t>(caps.permitted));
    put_le32(raw + 8, static_cast<uint32_t>(caps.inheritable));
    put_le32(raw + 12, static_cast<uint32_t>(caps.permitted >> 32));
    put_le32(raw + 16, static_cast<uint32_t>(caps.inheritable >> 32));
    put_le32(raw + 20, caps.root_id);
    const size_t size = caps.revision == 3 ? 24 : 20;
    ASSERT_EQ(setxattr(path.c_str(), "security.capability", raw, size, 0), 0)
        << path << ": " << strerror(errno);
}

#endif
