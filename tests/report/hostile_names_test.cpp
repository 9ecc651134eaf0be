// User and group names reach the report escaped: a name from a database a
// less trusted party can write to cannot send the terminal a sequence,
// overwrite the line, hide or reorder what is read, be taken for an escape,
// or pose as more than one group.  Printable UTF-8 stays.  The children see a generated passwd and
// group file through a private mount namespace, and the groups are named through both paths: one
// lookup per id for a few, one walk of the database for many.
#include <grp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace {

struct Name {
    std::string raw, shown;
};

const Name names[] = {
    {"title\x1b]0;owned\x07", "title\\x1b]0;owned\\x07"},
    {"cls\x1b[2J\x1b[H", "cls\\x1b[2J\\x1b[H"},
    {"cr\rroot", "cr\\x0droot"},
    {"csi\xc2\x9b"
     "31m",
     "csi\\xc2\\x9b"
     "31m"},
    {"bad\xff\xfe", "bad\\xff\\xfe"},
    {"x),0(root", "x\\x29\\x2c0\\x28root"},
    // The four characters "\x1b" print apart from an ESC byte.
    {"back\\x1bslash", "back\\x5cx1bslash"},
    // Format characters that would turn the rest of the line around or
    // hide between letters.
    {"rtl\xe2\x80\xaetxt", "rtl\\xe2\\x80\\xaetxt"},
    {"is\xe2\x81\xa6o\xe2\x81\xa9", "is\\xe2\\x81\\xa6o\\xe2\\x81\\xa9"},
    {"zw\xe2\x80\x8bsp\xef\xbb\xbf", "zw\\xe2\\x80\\x8bsp\\xef\\xbb\\xbf"},
    {"Jos\xc3\xa9", "Jos\xc3\xa9"},
    {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"},
    // Letters of right-to-left scripts stay: Hebrew, Arabic.
    {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
    {"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"},
};
constexpr unsigned first_id = 424500;  // names[i] is user and group first_id + i
constexpr unsigned first_filler = 424600;
constexpr unsigned fillers = 10;  // with them, too many groups to look up one by one

class NameFiles {
  public:
    NameFiles() {
        char pattern[] = "/tmp/kelrun-names-XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "";
        std::ofstream passwd(dir_ + "/passwd"), group(dir_ + "/group");
        passwd << "root:x:0:0:root:/root:/bin/sh\n";
        group << "root:x:0:\n";
        for (unsigned i = 0; i < std::size(names); ++i) {
            const std::string id = std::to_string(first_id + i);
            passwd << names[i].raw << ":x:" << id << ":" << id << "::/:/bin/sh\n";
            group << names[i].raw << ":x:" << id << ":\n";
        }
        for (unsigned i = 0; i < fillers; ++i)
            group << "filler" << i << ":x:" << first_filler + i << ":\n";
    }
    ~NameFiles() { std::filesystem::remove_all(dir_); }

    // Runs in the child: the generated files stand in for the system's, and
    // the child becomes user and group id with the supplementary groups.
    std::function<void()> become(unsigned id, std::vector<gid_t> groups) const {
        return [dir = dir_, id, groups] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount((dir + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
                mount((dir + "/group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
                child_setup_failed("private user and group files");
            if (setgroups(groups.size(), groups.data()) != 0 || setresgid(id, id, id) != 0 ||
                setresuid(id, id, id) != 0)
                child_setup_failed("the test user");
        };
    }

  private:
    std::string dir_;
};

std::string line_of(const std::string& out, const std::string& start) {
    for (const std::string& line : lines_of(out))
        if (line.rfind(start, 0) == 0) return line;
    return "";
}

TEST(HostileNames, AreEscapedInTheReport) {
    KELRUN_REQUIRE_ROOT();
    const NameFiles files;
    std::vector<gid_t> all;
    std::string named_groups;
    for (unsigned i = 0; i < std::size(names); ++i) {
        all.push_back(first_id + i);
        named_groups += (i ? "," : "") + std::to_string(first_id + i) + "(" + names[i].shown + ")";
    }
    std::vector<gid_t> many = all;
    std::string named_many = named_groups;
    for (unsigned i = 0; i < fillers; ++i) {
        many.push_back(first_filler + i);
        named_many += "," + std::to_string(first_filler + i) + "(filler" + std::to_string(i) + ")";
    }
    for (unsigned i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(testing::PrintToString(names[i].raw));
        const std::string id = std::to_string(first_id + i);
        const std::string named = id + "(" + names[i].shown + ")";
        for (const auto& [groups, expected] : {std::pair{all, named_groups}, {many, named_many}}) {
            RunOptions options;
            options.before_exec = files.become(first_id + i, groups);
            const RunResult r = run_kelrun({"--print"}, options);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(line_of(r.out, "uid="), "uid=" + named + " euid=" + named);
            EXPECT_EQ(line_of(r.out, "gid="), "gid=" + named);
            EXPECT_EQ(line_of(r.out, "groups="), "groups=" + expected);
        }
    }
}

}  // namespace
