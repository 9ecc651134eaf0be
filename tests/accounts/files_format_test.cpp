// The passwd and group files as the tool reads them: every line that breaks
// a rule of the format is no entry at all, so no id comes from it; the
// short forms the format allows are entries.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files_format.h"

namespace {

struct PasswdCase {
    std::string line;
    bool entry;
    std::string name = "";
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home = "";
};

TEST(FilesFormat, PasswdLines) {
    const PasswdCase cases[] = {
        {"app:x:4101:4102:App:/srv/app:/bin/sh\n", true, "app", 4101, 4102, "/srv/app"},
        {"app:x:4101:4102:App:/srv/app:/bin/sh", true, "app", 4101, 4102, "/srv/app"},
        // The shell may be left out with its colon.
        {"sixf:x:4101:4102::/h\n", true, "sixf", 4101, 4102, "/h"},
        {"zero:x:004101:0004102::/:/bin/sh\n", true, "zero", 4101, 4102, "/"},
        {"top:x:4294967294:4294967294::/:\n", true, "top", 4294967294u, 4294967294u, "/"},
        {"root:x:0:0:root:/root:/bin/bash\n", true, "root", 0, 0, "/root"},
        {"  lead:x:1:2::/:/bin/sh\n", true, "lead", 1, 2, "/"},
        // Empty, oversized, signed or other than decimal digits: no id.
        {"app:x::4101::/a:/bin/sh\n", false},
        {"app:x:4101:::/a:/bin/sh\n", false},
        {"app:x:4294967295:1::/:/bin/sh\n", false},
        {"app:x:4294967296:1::/:/bin/sh\n", false},
        {"app:x:4294967297:1::/:/bin/sh\n", false},
        {"app:x:1:4294967296::/:/bin/sh\n", false},
        {"app:x:99999999999999999999999:1::/:/bin/sh\n", false},
        {"app:x:+5:1::/:/bin/sh\n", false},
        {"app:x:-5:1::/:/bin/sh\n", false},
        {"app:x:5:-1::/:/bin/sh\n", false},
        {"app:x:0x10:1::/:/bin/sh\n", false},
        {"app:x:12a:1::/:/bin/sh\n", false},
        {"app:x: 5:1::/:/bin/sh\n", false},
        {"app:x:5 :1::/:/bin/sh\n", false},
        // No name, a compat line, a comment, too few fields.
        {"::0:0::/:/bin/sh\n", false},
        {"+::::::\n", false},
        {"+app:x:5:5::/:/bin/sh\n", false},
        {"-app:x:5:5::/:/bin/sh\n", false},
        {"#app:x:5:5::/:/bin/sh\n", false},
        {"app:x:5:5:\n", false},
        {"app:x:5:5\n", false},
        {"app\n", false},
        {"\n", false},
        {"", false},
        {std::string("ap\0p:x:5:5::/:/bin/sh\n", 23), false},
        {std::string("app:x:5:5::/:/bin/sh\0\n", 22), false},
    };
    for (const PasswdCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        std::string text = c.line;
        PasswdLine entry{};
        ASSERT_EQ(parse_passwd_line(text.data(), text.size(), &entry), c.entry);
        if (!c.entry) continue;
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.uid, c.uid);
        EXPECT_EQ(entry.gid, c.gid);
        EXPECT_EQ(entry.home, c.home);
    }
}

struct GroupCase {
    std::string line;
    bool entry;
    std::string name = "";
    gid_t gid = 0;
    std::string members = "";
};

TEST(FilesFormat, GroupLines) {
    const GroupCase cases[] = {
        {"crew:x:4102:alice,bob\n", true, "crew", 4102, "alice,bob"},
        {"crew:x:4102:\n", true, "crew", 4102, ""},
        // The member list may be left out with its colon.
        {"nomem:x:4102\n", true, "nomem", 4102, ""},
        {"zero:x:0004102:a\n", true, "zero", 4102, "a"},
        {"g:x::nobody\n", false},
        {"g:x::\n", false},
        {"g:x:4294967295:nobody\n", false},
        {"g:x:4294967296:nobody\n", false},
        {"g:x:-1:nobody\n", false},
        {"g:x:+1:nobody\n", false},
        {"g:x:1e3:nobody\n", false},
        {"+::::\n", false},
        {"+:::\n", false},
        {"-g:x:5:\n", false},
        {":x:5:\n", false},
        {"g:x\n", false},
        {"#g:x:5:\n", false},
        {std::string("g:x:5:a\0b\n", 10), false},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        std::string text = c.line;
        GroupLine entry{};
        ASSERT_EQ(parse_group_line(text.data(), text.size(), &entry), c.entry);
        if (!c.entry) continue;
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.gid, c.gid);
        EXPECT_EQ(entry.members, c.members);
    }
}

TEST(FilesFormat, MemberLists) {
    struct MemberCase {
        const char* members;
        const char* name;
        bool listed;
    };
    const MemberCase cases[] = {
        {"alice,bob", "alice", true},
        {"alice,bob", "bob", true},
        {"alice,bob", "ali", false},
        {"alice,bob", "alice,bob", false},
        {"alicea,bob", "alice", false},
        {"", "alice", false},
        {",,alice,", "alice", true},
        {"alice", "", false},
        {",", "", false},
        {"bob,alice", "alice", true},
    };
    for (const MemberCase& c : cases)
        EXPECT_EQ(lists_member(c.members, c.name), c.listed) << c.members << " / " << c.name;
}

// A file on disk, removed when the test ends.
struct DiskFile {
    std::string dir, path;
    DiskFile() {
        char pattern[] = "/tmp/kelrun-account-file-XXXXXX";
        if (!mkdtemp(pattern)) abort();
        dir = pattern;
        path = dir + "/file";
    }
    explicit DiskFile(const std::string& text) : DiskFile() {
        std::ofstream(path, std::ios::binary) << text;
    }
    ~DiskFile() { std::filesystem::remove_all(dir); }
};

// A file read entry by entry: lines that are not entries are passed over,
// a line longer than the first buffer is read whole, the last line needs
// no newline, and the end is the end.
TEST(FilesFormat, ReadsEntriesOfAFile) {
    const std::string long_home = "/" + std::string(200000, 'h');
    const DiskFile disk("# comment\n\napp:x::1::/:/bin/sh\n+::::::\nfirst:x:1:2::" + long_home +
                        ":/bin/sh\nbad\nlast:x:3:4::/l");
    AccountFile file;
    ASSERT_TRUE(open_account_file(file, disk.path.c_str()));
    PasswdLine entry{};
    ASSERT_EQ(read_passwd(file, &entry), NextLine::entry);
    EXPECT_STREQ(entry.name, "first");
    EXPECT_EQ(entry.home, long_home);
    ASSERT_EQ(read_passwd(file, &entry), NextLine::entry);
    EXPECT_STREQ(entry.name, "last");
    EXPECT_EQ(entry.uid, 3u);
    EXPECT_STREQ(entry.home, "/l");
    EXPECT_EQ(read_passwd(file, &entry), NextLine::end);
    close_account_file(file);
    // The same buffer serves the next pass from the start.
    ASSERT_TRUE(open_account_file(file, disk.path.c_str()));
    ASSERT_EQ(read_passwd(file, &entry), NextLine::entry);
    EXPECT_STREQ(entry.name, "first");
    close_account_file(file);
    free(file.data);
}

// What is not a regular file is refused at once, before any read (a FIFO
// without a writer would block the open or the read for ever; a device
// never ends), and a missing file is the system's ENOENT.
TEST(FilesFormat, OnlyARegularFileOpens) {
    const DiskFile fifo;
    ASSERT_EQ(mkfifo(fifo.path.c_str(), 0644), 0);
    const DiskFile missing;
    struct OpenCase {
        std::string path;
        FileFault fault;
        int error;
    } cases[] = {
        {fifo.path, FileFault::not_regular, 0},    {"/dev/urandom", FileFault::not_regular, 0},
        {"/dev/null", FileFault::not_regular, 0},  {"/", FileFault::not_regular, 0},
        {missing.path, FileFault::system, ENOENT},
    };
    for (const OpenCase& c : cases) {
        AccountFile file;
        EXPECT_FALSE(open_account_file(file, c.path.c_str())) << c.path;
        EXPECT_EQ(file.fault, c.fault) << c.path;
        EXPECT_EQ(file.error, c.error) << c.path;
        EXPECT_EQ(file.fd, -1) << c.path;
    }
}

// A line of longest_line bytes, its newline included, is read; one byte
// more is a fault, not a line cut short nor a line passed over.
TEST(FilesFormat, ALineMayBeLongButNotEndless) {
    const std::string longest(longest_line - 1, 'g');
    const DiskFile fits("a:x:1:\n" + longest + "\nb:x:2:\n");
    AccountFile file;
    ASSERT_TRUE(open_account_file(file, fits.path.c_str()));
    char* line;
    size_t length;
    ASSERT_EQ(read_line(file, &line, &length), NextText::line);
    EXPECT_STREQ(line, "a:x:1:");
    ASSERT_EQ(read_line(file, &line, &length), NextText::line);
    EXPECT_EQ(length, longest.size());
    EXPECT_EQ(strlen(line), longest.size());
    ASSERT_EQ(read_line(file, &line, &length), NextText::line);
    EXPECT_STREQ(line, "b:x:2:");
    EXPECT_EQ(read_line(file, &line, &length), NextText::end);
    close_account_file(file);

    const DiskFile too_long("a:x:1:\n" + longest + "g\nb:x:2:\n");
    ASSERT_TRUE(open_account_file(file, too_long.path.c_str()));
    GroupLine entry{};
    ASSERT_EQ(read_group(file, &entry), NextLine::entry);
    EXPECT_EQ(read_group(file, &entry), NextLine::failed);
    EXPECT_EQ(file.fault, FileFault::line_too_long);
    close_account_file(file);
    free(file.data);
}

// A file larger than any pass reads is refused from its size; one that is
// read (a sparse one here) costs no more than largest_file bytes.
TEST(FilesFormat, AFileLargerThanAnyPassIsRefused) {
    const DiskFile huge;
    const int fd = open(huge.path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(largest_file) + 1), 0);
    close(fd);
    AccountFile file;
    EXPECT_FALSE(open_account_file(file, huge.path.c_str()));
    EXPECT_EQ(file.fault, FileFault::too_large);
}

// A file that cannot be read is a failure with its reason, not an end.
TEST(FilesFormat, AnUnreadableFileFails) {
    AccountFile file;
    file.fd = open("/proc/self/mem", O_RDONLY);  // opens, but reading at 0 fails
    ASSERT_GE(file.fd, 0);
    GroupLine entry{};
    EXPECT_EQ(read_group(file, &entry), NextLine::failed);
    EXPECT_EQ(file.fault, FileFault::system);
    EXPECT_EQ(file.error, EIO);
    close_account_file(file);
    free(file.data);
}

// The one-pass lookups by name parse only lines that could be the entry,
// by the same rules as every other reading: a name that is the start of
// another or appears elsewhere in a line, a line that looks right but is
// no entry followed by one that is, lines that are no entries at all, a
// CRLF line (its carriage return is part of its last field) and a last
// line without a newline.
const std::string named_passwd = std::string("ap:x:9:9::/home/app:/bin/sh\n") +
                                 "apps:x:8:8::/:/bin/sh\n"
                                 "x:x:7:7:app:/app:/bin/sh\n"
                                 "#app:x:6:6::/:/bin/sh\n"
                                 "+app:x:6:6::/:/bin/sh\n" +
                                 std::string("ap\0p:x:6:6::/:/bin/sh\n", 22) +
                                 "app:x::5::/bad:/bin/sh\n"
                                 "  app:x:5:5::/app\n"
                                 "app:x:4:4::/second:/bin/sh\n"
                                 "crlf:x:3:3::/c\r\n"
                                 "last:x:2:2::/l";

struct NamedCase {
    const char* name;
    bool found;
    uid_t uid = 0;
    const char* home = "";
};

const NamedCase named_cases[] = {
    {"app", true, 5, "/app"},
    {"ap", true, 9, "/home/app"},
    {"apps", true, 8, "/"},
    {"crlf", true, 3, "/c\r"},
    {"last", true, 2, "/l"},
    {"a", false},
    {"pp", false},
    {"+app", false},
    {"#app", false},
    {"ap:x", false},
    {"/app", false},
    {"bin/sh", false},
};

// Runs every case against TEXT, put at each offset around the first block's
// end so that the line looked for crosses it in some run.
void check_named(const std::string& text, size_t pad_from, size_t pad_to) {
    for (size_t pad = pad_from; pad <= pad_to; ++pad) {
        const DiskFile disk(std::string(pad, '\n') + text);
        for (const NamedCase& c : named_cases) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(pad));
            AccountFile file;
            ASSERT_TRUE(open_account_file(file, disk.path.c_str()));
            PasswdLine entry{};
            const NextLine next = find_passwd_named(file, c.name, &entry);
            close_account_file(file);
            EXPECT_EQ(next, c.found ? NextLine::entry : NextLine::end);
            if (c.found && next == NextLine::entry) {
                EXPECT_STREQ(entry.name, c.name);
                EXPECT_EQ(entry.uid, c.uid);
                EXPECT_STREQ(entry.home, c.home);
            }
            // The entry's texts live in the buffer.
            free(file.data);
        }
    }
}

TEST(FilesFormat, FindsAUserByNameInOnePass) {
    check_named(named_passwd, 0, 0);
    // The first block is 64 KiB.
    check_named(named_passwd, 65536 - named_passwd.size(), 65536 - named_passwd.size() + 2);
    check_named(named_passwd, 65536 - 200, 65536 - 140);
}

TEST(FilesFormat, FindsTheGroupsThatListAMember) {
    const std::string text = std::string(65530, '\n') +
                             "al:x:1:alice\n"
                             "alice:x:2:bob\n"
                             "crew:x:3:bob,alice\n"
                             "bad:x::alice\n"
                             "+x:x:4:alice\n"
                             "malice:x:5:malice,alicex\n"
                             "last:x:6:alice";
    const DiskFile disk(text);
    struct ListingCase {
        const char* name;
        std::vector<gid_t> gids;
    } cases[] = {{"alice", {1, 3, 6}}, {"al", {}}, {"bob", {2, 3}}, {"malice", {5}}, {"ice", {}}};
    for (const ListingCase& c : cases) {
        AccountFile file;
        ASSERT_TRUE(open_account_file(file, disk.path.c_str()));
        std::vector<gid_t> gids;
        GroupLine entry{};
        NextLine next;
        while ((next = find_group_listing(file, c.name, &entry)) == NextLine::entry)
            gids.push_back(entry.gid);
        close_account_file(file);
        free(file.data);
        EXPECT_EQ(next, NextLine::end) << c.name;
        EXPECT_EQ(gids, c.gids) << c.name;
    }
}

// Many names in one pass: a name given twice, one with no entry in the
// middle, the first entry of a name winning over a later one, a line that
// looks right but is no entry before the one that is, and a name that is
// the start of another.  The pass reads the file once, and no further than
// the last name it needs.
TEST(FilesFormat, FindsManyGroupsByNameInOnePass) {
    const std::string head = std::string(
                                 "wheel:x:10:\n"
                                 "staff:x::\n"
                                 "sta\0ff:x:70:\n",
                                 35) +
                             "st:x:11:\n"
                             "staff:x:50:root\n"
                             "wheel:x:12:\n"
                             "staffs:x:51:\n";
    const std::string tail = "late:x:60:\n";
    const DiskFile disk(head + std::string(200000, '\n') + tail);
    const char* const names[] = {"staff", "wheel", "missing", "staff", "st", "late"};
    const size_t count = std::size(names);
    std::vector<size_t> table(name_table_size(count));
    gid_t gids[count] = {};
    bool found[count];
    AccountFile file;
    ASSERT_TRUE(open_account_file(file, disk.path.c_str()));
    EXPECT_EQ(find_groups_named(file, names, count, table.data(), gids, found), NextLine::end);
    EXPECT_EQ(file.total, head.size() + 200000 + tail.size());
    close_account_file(file);
    const bool want_found[count] = {true, true, false, true, true, true};
    const gid_t want_gids[count] = {50, 10, 0, 50, 11, 60};
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(found[i], want_found[i]) << names[i];
        EXPECT_EQ(gids[i], want_gids[i]) << names[i];
    }
    // Without the missing name the pass ends at the last name it needs...
    const char* const near[] = {"staff", "wheel", "staff", "st"};
    ASSERT_TRUE(open_account_file(file, disk.path.c_str()));
    EXPECT_EQ(find_groups_named(file, near, std::size(near), table.data(), gids, found),
              NextLine::entry);
    EXPECT_LT(file.total, size_t{100000});
    EXPECT_TRUE(found[0] && found[1] && found[2] && found[3]);
    EXPECT_EQ(gids[2], 50u);
    close_account_file(file);
    free(file.data);
}

TEST(FilesFormat, GroupSourcesOfNsswitch) {
    struct SourcesCase {
        const char* line;
        GroupSources sources;
    };
    const SourcesCase cases[] = {
        {"group: files\n", GroupSources::all_enumerate},
        {"group:          files systemd\n", GroupSources::all_enumerate},
        {"group: compat\n", GroupSources::all_enumerate},
        {"group:files [NOTFOUND=return] systemd", GroupSources::all_enumerate},
        {"group: files [SUCCESS=merge] systemd # dynamic users\n", GroupSources::all_enumerate},
        {"  group : files\n", GroupSources::all_enumerate},
        {"group: files kelrunprobe\n", GroupSources::some_do_not},
        {"group: files sss\n", GroupSources::some_do_not},
        {"group: ldap [NOTFOUND=return] files\n", GroupSources::some_do_not},
        {"group: filesystem\n", GroupSources::some_do_not},
        {"group: files[NOTFOUND=return]sss\n", GroupSources::some_do_not},
        {"group:\n", GroupSources::some_do_not},
        {"group: [NOTFOUND=return]\n", GroupSources::some_do_not},
        {"passwd: files ldap\n", GroupSources::other_line},
        {"gshadow: files\n", GroupSources::other_line},
        {"groups: ldap\n", GroupSources::other_line},
        {"# group: ldap\n", GroupSources::other_line},
        {"\n", GroupSources::other_line},
    };
    for (const SourcesCase& c : cases) {
        std::string text = c.line;
        EXPECT_EQ(read_group_sources(text.data()), c.sources) << c.line;
    }
}

}  // namespace
