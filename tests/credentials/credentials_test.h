// What the credentials tests share: reading ids and groups from a status
// text, the system's own view of a user, and a forked child that runs one
// handler in-process and reports its state before and at exit (a failing
// handler exits, so the second report comes from an atexit hook).
#ifndef KELRUN_TESTS_CREDENTIALS_TEST_H
#define KELRUN_TESTS_CREDENTIALS_TEST_H

#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"

// Every test that stands files of its own in for the system's (in a private
// mount namespace of the started child) starts with this: SHOWN tells
// whether a child sees the stand-in; where it cannot, the test cannot run.
#define KELRUN_REQUIRE_STAND_IN(shown, what)                                           \
    do {                                                                               \
        if (!(shown)) KELRUN_SKIP("no private mount namespace to stand in for " what); \
    } while (0)

// The four ids of a Uid: or Gid: line when all of them are ID.
inline std::string all_ids(unsigned id) {
    const std::string one = std::to_string(id);
    return one + "\t" + one + "\t" + one + "\t" + one;
}

// The Groups: line of a status text, sorted as the kernel keeps them.
inline std::vector<gid_t> status_groups(const std::string& status) {
    std::istringstream in(status_field(status, "Groups"));
    std::vector<gid_t> groups;
    for (unsigned long id; in >> id;) groups.push_back(static_cast<gid_t>(id));
    std::sort(groups.begin(), groups.end());
    return groups;
}

inline std::vector<gid_t> sorted(std::vector<gid_t> groups) {
    std::sort(groups.begin(), groups.end());
    return groups;
}

// A user of the system's database as the tests need it.
struct SystemUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::vector<gid_t> groups;  // what the database lists, sorted
};

inline std::optional<SystemUser> system_user(const std::string& name) {
    const passwd* entry = getpwnam(name.c_str());
    if (!entry) return std::nullopt;
    SystemUser user{name, entry->pw_uid, entry->pw_gid, entry->pw_dir, {}};
    int count = 0;
    getgrouplist(name.c_str(), user.gid, nullptr, &count);
    user.groups.resize(static_cast<size_t>(count));
    getgrouplist(name.c_str(), user.gid, user.groups.data(), &count);
    user.groups.resize(static_cast<size_t>(count));
    user.groups = sorted(user.groups);
    return user;
}

// NAME=VALUE lines as printed by env(1).
inline std::map<std::string, std::string> env_lines(const std::string& text) {
    std::map<std::string, std::string> vars;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return vars;
}

struct ChildRun {
    std::string before;  // state after setup, before the action
    std::string after;   // state when the child ended, however it ended
    std::string output;  // standard output and error of the action
    int status = -1;
};

// Runs SETUP, reports, runs ACTION and reports again, all in a forked
// child.  The report is the capability set, the working directory, the
// supplementary groups and what DESCRIBE adds.
ChildRun in_child(const std::function<void()>& setup, const std::function<void()>& action,
                  const std::function<std::string()>& describe = {});

#endif
