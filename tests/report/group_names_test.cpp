// "--print" names the supplementary groups one lookup per id when there are
// a few and by one walk of the group database when there are many.  Both
// must answer as getgrgid does: the first entry of an id wins, an id the
// walk cannot see (a service that does not enumerate) is still named, an
// unknown id shows "???", and the list keeps the kernel's order and repeats.
// The children see a generated database through a private mount namespace.
#include <grp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harness/harness.h"

extern char** environ;

namespace {

constexpr gid_t named_first = 5000;             // named in the generated file
constexpr gid_t named_twice = named_first + 1;  // and this one twice
constexpr gid_t unnamed_first = 6000000;        // named nowhere
constexpr gid_t directory_first = 7000000;      // named by the probe service only
constexpr gid_t directory_count = 1000;         // as helpers/nss_probe.c names them

#ifdef KELRUN_TOOL_LIBC_MUSL
constexpr bool tool_loads_services = false;
#else
constexpr bool tool_loads_services = true;
#endif

struct GroupCase {
    const char* what;
    gid_t named, unnamed, directory, repeats;
};

// The probe service after the file: it names ids no walk shows.
constexpr const char* file_then_probe = "files kelrunprobe";

// A scratch directory with a group file and an nsswitch.conf whose group
// line asks SOURCES.
class GroupDatabase {
  public:
    explicit GroupDatabase(gid_t named, const char* sources = file_then_probe)
        : probe_asked_(sources == file_then_probe) {
        char pattern[] = "/tmp/kelrun-groups-XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "";
        std::ofstream group(group_file());
        group << "root:x:0:\n";
        // Even ids ascending, then odd ids descending: the walk meets the
        // ids both in and against the list's order.
        for (gid_t i = 0; i < named; i += 2) add(group, named_first + i);
        for (gid_t i = named; i-- > 0;)
            if (i % 2 == 1) add(group, named_first + i);
        if (named > named_twice - named_first)
            group << "second-" << named_twice << ":x:" << named_twice << ":\n";
        std::ofstream(nsswitch_file()) << "passwd: files\ngroup: " << sources << "\n";
    }
    ~GroupDatabase() { std::filesystem::remove_all(dir_); }

    std::string group_file() const { return dir_ + "/group"; }
    std::string nsswitch_file() const { return dir_ + "/nsswitch.conf"; }

    // The name getgrgid gives gid in this database.  musl (the static
    // kelrun's C library) reads the group file alone and loads no service.
    std::string name_of(gid_t gid) const {
        const auto found = first_name_.find(gid);
        if (found != first_name_.end()) return found->second;
        if (tool_loads_services && probe_asked_ && gid >= directory_first &&
            gid < directory_first + directory_count)
            return "dir-" + std::to_string(gid);
        return "???";
    }

  private:
    void add(std::ofstream& group, gid_t gid) {
        const std::string name = (gid == named_twice ? "first-" : "grp") + std::to_string(gid);
        group << name << ":x:" << gid << ":alice,bob\n";
        first_name_.emplace(gid, name);
    }

    bool probe_asked_;
    std::string dir_;
    std::map<gid_t, std::string> first_name_;
};

std::vector<gid_t> ids_for(const GroupCase& c) {
    std::vector<gid_t> ids;
    for (gid_t i = 0; i < c.named; ++i) ids.push_back(named_first + i);
    for (gid_t i = 0; i < c.unnamed; ++i) ids.push_back(unnamed_first + i);
    for (gid_t i = 0; i < c.directory; ++i) ids.push_back(directory_first + i);
    const size_t distinct = ids.size();
    for (gid_t i = 0; i < c.repeats; ++i) ids.push_back(ids[(i * 7919) % distinct]);
    // The kernel hands the list back sorted, repeats kept.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string expected_line(const GroupDatabase& db, const std::vector<gid_t>& ids) {
    std::string line = "groups=";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) line += ",";
        line += std::to_string(ids[i]) + "(" + db.name_of(ids[i]) + ")";
    }
    return line;
}

std::string groups_line(const std::string& out) {
    const size_t start = out.find("\ngroups=");
    if (start == std::string::npos) return "";
    return out.substr(start + 1, out.find('\n', start + 1) - start - 1);
}

// "--print" in a child that sees db and holds the supplementary groups ids.
RunResult print_in(const GroupDatabase& db, const std::vector<gid_t>& ids) {
    RunOptions options;
    std::vector<std::string> env(
        environ, environ + [] {
            size_t n = 0;
            while (environ[n]) ++n;
            return n;
        }());
    env.push_back("LD_LIBRARY_PATH=" NSS_PROBE_DIR);
    options.env = env;
    const std::string group = db.group_file(), nsswitch = db.nsswitch_file();
    options.before_exec = [group, nsswitch, ids] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0 ||
            mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0 ||
            setgroups(ids.size(), ids.data()) != 0)
            _exit(126);
    };
    return run_kelrun({"--print"}, options);
}

void expect_named(const GroupCase& c, const char* sources = file_then_probe) {
    SCOPED_TRACE(std::string(c.what) + " from " + sources);
    const GroupDatabase db(c.named, sources);
    const std::vector<gid_t> ids = ids_for(c);
    const RunResult r = print_in(db, ids);
    ASSERT_EQ(r.status, 0) << "the child could not enter the generated database: " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(groups_line(r.out), expected_line(db, ids));
}

TEST(GroupNames, EveryIdNamedAsGetgrgidNamesIt) {
    KELRUN_REQUIRE_ROOT();
    const GroupCase cases[] = {
        {.what = "a few: one lookup each", .named = 3, .unnamed = 1, .directory = 1, .repeats = 2},
        {.what = "dozens: one walk", .named = 40, .unnamed = 8, .directory = 8, .repeats = 4},
        {.what = "a thousand", .named = 900, .unnamed = 50, .directory = 40, .repeats = 10},
    };
    for (const GroupCase& c : cases) expect_named(c);
}

// Where every configured service enumerates, the one walk names all there
// is to name: what it leaves unnamed has no name.
TEST(GroupNames, SourcesThatEnumerateAreWalkedAlone) {
    KELRUN_REQUIRE_ROOT();
    const GroupCase c = {.what = "dozens", .named = 40, .unnamed = 8, .directory = 8, .repeats = 4};
    for (const char* sources : {"files", "compat", "files [NOTFOUND=return] compat"})
        expect_named(c, sources);
}

TEST(GroupNames, TheKernelsLargestListIsNamed) {
    KELRUN_REQUIRE_ROOT();
    if (sysconf(_SC_NGROUPS_MAX) < 65536) KELRUN_SKIP("the kernel holds fewer than 65536 groups");
    // Each id the walk does not name costs a lookup of its own, here a scan
    // of the whole file, so few of them.
    expect_named({.what = "65536", .named = 65000, .unnamed = 20, .directory = 20, .repeats = 496});
}

// The walk's answer for a long list equals the lookups' answers for its
// pieces, each short enough to be looked up id by id.
TEST(GroupNames, OneWalkAnswersAsLookupsOneByOne) {
    KELRUN_REQUIRE_ROOT();
    const GroupCase c = {.what = "60", .named = 40, .unnamed = 8, .directory = 8, .repeats = 4};
    const GroupDatabase db(c.named);
    const std::vector<gid_t> ids = ids_for(c);
    const RunResult whole = print_in(db, ids);
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::string pieces = "groups=";
    for (size_t start = 0; start < ids.size(); start += 4) {
        const std::vector<gid_t> piece(ids.begin() + start,
                                       ids.begin() + std::min(ids.size(), start + 4));
        const RunResult r = print_in(db, piece);
        ASSERT_EQ(r.status, 0) << r.err;
        if (start) pieces += ",";
        pieces += groups_line(r.out).substr(strlen("groups="));
    }
    EXPECT_EQ(groups_line(whole.out), pieces);
    EXPECT_THAT(whole.out, testing::HasSubstr("(first-" + std::to_string(named_twice) + ")"));
}

}  // namespace
