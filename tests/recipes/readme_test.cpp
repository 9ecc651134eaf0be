// The README's recipes, taken from README.md itself and run by a shell as a
// reader would paste them, with kelrun and the programs they name found in
// PATH.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/scratch_dir.h"

namespace {

// The first block fenced as ```KIND after the paragraph that begins with
// lead: "sh" for a recipe, "text" for what it writes.
std::string readme_recipe(const std::string& lead, const std::string& kind = "sh") {
    std::ifstream file(KELRUN_SOURCE_DIR "/README.md");
    std::string recipe;
    bool found = false, inside = false;
    for (std::string line; std::getline(file, line);) {
        if (!found) {
            found = line.rfind(lead, 0) == 0;
        } else if (!inside) {
            inside = line == "```" + kind;
        } else if (line == "```") {
            break;
        } else {
            recipe += line + "\n";
        }
    }
    return recipe;
}

// The value of the recipe's first "--user=" command.
std::string user_of(const std::string& recipe) {
    const size_t at = recipe.find("--user=");
    if (at == std::string::npos) return "";
    const size_t begin = at + std::string("--user=").size();
    return recipe.substr(begin, recipe.find_first_of(" \\\n", begin) - begin);
}

std::string dir_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

TEST(ReadmeRecipes, AProcessThatCanNeverRegainPrivilegeRunsAsTheUserWithNothingToRegain) {
    // The recipe runs in a host shell, which starts kelrun itself.
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    KELRUN_REQUIRE_ROOT();
    const std::string recipe = readme_recipe("A process that can never regain privilege");
    ASSERT_THAT(recipe, testing::HasSubstr("my-untrusted-job")) << recipe;
    const std::string user = user_of(recipe);
    ASSERT_NE(user, "") << "the recipe changes no user, so the job runs as root:\n" << recipe;
    const passwd* entry = getpwnam(user.c_str());
    if (entry == nullptr) KELRUN_SKIP("no user " + user + " on this system");
    const std::string uid = std::to_string(entry->pw_uid), gid = std::to_string(entry->pw_gid);

    // The stand-in job sits beside kelrun, where the user can run it.
    const std::string job = staged_program(KELRUN_SOURCE_DIR "/tests/recipes/my-untrusted-job");
    ASSERT_EQ(dir_of(job), dir_of(kelrun_binary()));
    RunOptions options;
    options.binary = "/bin/sh";
    options.env = std::vector<std::string>{"PATH=" + dir_of(job) + ":/usr/bin:/bin"};
    const RunResult r = run_kelrun({"-c", recipe}, options);
    ASSERT_EQ(r.status, 0) << r.err << r.out;

    EXPECT_EQ(status_field(r.out, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(status_field(r.out, "Gid"), gid + "\t" + gid + "\t" + gid + "\t" + gid);
    for (const char* field : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
        EXPECT_EQ(status_mask(r.out, field), 0u) << field;
    EXPECT_EQ(status_field(r.out, "NoNewPrivs"), "1");
    EXPECT_THAT(r.out, testing::EndsWith("\ncannot write /etc\n"));
}

TEST(ReadmeRecipes, WhenAStepIsRefusedTheTraceShowsWhereTheCapabilityWent) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    KELRUN_REQUIRE_ROOT();
    const std::string lead = "When a step is refused";
    const std::string recipe = readme_recipe(lead);
    const std::string shown = readme_recipe(lead, "text");
    ASSERT_THAT(recipe, testing::HasSubstr("KELRUN_TRACE=1 kelrun")) << recipe;
    ASSERT_NE(shown, "");
    const passwd* entry = getpwnam(user_of(recipe).c_str());
    if (entry == nullptr || entry->pw_uid != 65534 || entry->pw_gid != 65534)
        KELRUN_SKIP("the README shows the run on a system whose nobody is 65534:65534");

    RunOptions options;
    options.binary = "/bin/sh";
    options.env = std::vector<std::string>{"PATH=" + dir_of(kelrun_binary()) + ":/usr/bin:/bin"};
    const RunResult r = run_kelrun({"-c", recipe}, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    // Every line the README shows is written as it stands, in that order;
    // a line it shortens with "..." is only the start of the line written.
    const std::vector<std::string> written = lines_of(r.err);
    const std::vector<std::string> expected = lines_of(shown);
    ASSERT_EQ(written.size(), expected.size()) << r.err;
    for (size_t i = 0; i < expected.size(); ++i) {
        const size_t cut = expected[i].find("...");
        if (cut == std::string::npos)
            EXPECT_EQ(written[i], expected[i]);
        else
            EXPECT_EQ(written[i].substr(0, cut), expected[i].substr(0, cut));
    }
}

}  // namespace

namespace {

// The recipe with each of its texts from replaced by its text to.
std::string replaced(std::string text,
                     const std::vector<std::pair<std::string, std::string>>& changes) {
    for (const auto& [from, to] : changes) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << "no " << from << " in:\n" << text;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

const uint64_t bind_service = uint64_t{1} << 10;

TEST(ReadmeRecipes, TheGateAtTheHandOffStartsTheServerOnlyWithNothingAboveMedium) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    KELRUN_REQUIRE_ROOT();
    const std::string recipe = readme_recipe("A gate at the hand-off");
    // The server is a program that shows what it started with; the user
    // one every system has.
    const std::string server = staged_program(SHOW_STATUS_BINARY);
    const std::string tried =
        replaced(recipe, {{"--user=app", "--user=nobody"}, {"/srv/server", server}});
    RunOptions options;
    options.binary = "/bin/sh";
    options.env = std::vector<std::string>{"PATH=" + dir_of(kelrun_binary()) + ":/usr/bin:/bin"};
    const RunResult r = run_kelrun({"-c", tried}, options);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(status_field(r.out, "Uid"), "65534\t65534\t65534\t65534");
    for (const char* field : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_EQ(status_mask(r.out, field), bind_service) << field;
    EXPECT_EQ(status_mask(r.out, "CapBnd"), 0u);

    // Without the step that lets go of the capabilities the user change
    // needed, the gate stops the start.
    const std::string holding = replaced(tried, {{" --caps=cap_net_bind_service=eip", ""}});
    const RunResult stopped = run_kelrun({"-c", holding}, options);
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, "kelrun: audit finds critical above medium: cap_setgid, cap_setuid\n");
    EXPECT_EQ(stopped.out, "");
}

// The words of the Dockerfile's ENTRYPOINT array.
std::vector<std::string> entry_point() {
    const std::string file = readme_recipe("A container entry point", "dockerfile");
    const size_t begin = file.find("ENTRYPOINT ["), end = file.find(']', begin);
    std::vector<std::string> words;
    for (size_t at = file.find('"', begin); at != std::string::npos && at < end;) {
        const size_t close = file.find('"', at + 1);
        words.push_back(file.substr(at + 1, close - at - 1));
        at = file.find('"', close + 1);
    }
    return words;
}

TEST(ReadmeRecipes, TheContainerEntryPointHandsOffNothingAboveMedium) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    KELRUN_REQUIRE_ROOT();
    std::vector<std::string> words = entry_point();
    ASSERT_GE(words.size(), 3u);
    ASSERT_EQ(words.front(), "/kelrun");
    const std::string server = staged_program(SHOW_STATUS_BINARY);
    std::vector<std::string> args;
    for (size_t n = 1; n < words.size(); ++n) {
        if (words[n] == "--user=app") {
            args.push_back("--user=nobody");
        } else if (words[n] == "--shell=/my-server") {
            args.insert(args.end(),
                        {"--preview=" + server, "--audit-max=REPLACE", "--shell=" + server});
        } else {
            args.push_back(words[n]);
        }
    }
    ASSERT_EQ(args.back(), "--") << "the entry point no longer hands off with --";
    auto at_most = [&](const std::string& severity) {
        std::vector<std::string> with = args;
        for (std::string& arg : with)
            if (arg == "--audit-max=REPLACE") arg = "--audit-max=" + severity;
        return run_kelrun(with);
    };
    const RunResult r = at_most("medium");
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(status_mask(r.out, "CapAmb"), bind_service);
    // Not a vacuous bound: the state holds medium findings.
    const RunResult low = at_most("low");
    EXPECT_EQ(low.status, 1);
    EXPECT_THAT(low.err, testing::StartsWith("kelrun: audit finds medium above low: "));
}

// The service the recipe checks: a copy of sleep named server, started by
// kelrun as daemon with cap_net_bind_service ambient and no-new-privs, as
// the README says; killed and reaped when the test ends.
struct Service {
    pid_t pid = -1;
    explicit Service(const std::string& program) {
        std::vector<std::string> args = {kelrun_binary(),
                                         "--caps=cap_net_bind_service,cap_setuid,cap_setgid=ep "
                                         "cap_net_bind_service+i",
                                         "--user=daemon",
                                         "--addamb=cap_net_bind_service",
                                         "--no-new-privs",
                                         "--shell=" + program,
                                         "--",
                                         "60"};
        pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // Until it runs the server, which names it.
        for (int n = 0; n < 2000 && comm() != "server\n"; ++n) usleep(5000);
    }
    std::string comm() const {
        std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    ~Service() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(ReadmeRecipes, CheckingARunningServiceGivesTheLinesTheReadmeShows) {
    KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
    KELRUN_REQUIRE_ROOT();
    ScratchDir dir{"recipe"};
    chmod(dir.path.c_str(), 0755);
    const std::string server = dir.at("server");
    std::filesystem::copy_file("/bin/sleep", server);
    chmod(server.c_str(), 0755);
    Service service(server);
    ASSERT_EQ(service.comm(), "server\n");
    // pidof names this service alone, whatever else the machine runs.
    dir.add_file("bin/pidof", "#!/bin/sh\necho " + std::to_string(service.pid) + "\n", 0755);
    const std::string lead = "Check a running service from a script";
    const std::vector<std::string> lines = lines_of(readme_recipe(lead));
    ASSERT_EQ(lines.size(), 2u);
    RunOptions options;
    options.binary = "/bin/sh";
    options.env = std::vector<std::string>{"PATH=" + dir.at("bin") + ":" + dir_of(kelrun_binary()) +
                                           ":/usr/bin:/bin"};
    const RunResult gate = run_kelrun({"-c", lines[0]}, options);
    EXPECT_EQ(gate.status, 0) << gate.err;
    EXPECT_EQ(gate.out, "");
    EXPECT_EQ(gate.err, "");
    const std::string audit = replaced(lines[0], {{"--audit-max=medium", "--audit"}});
    const RunResult listed = run_kelrun({"-c", audit.substr(0, audit.find(" ||"))}, options);
    EXPECT_EQ(listed.out, readme_recipe(lead, "text"));
    if (access("/usr/bin/jq", X_OK) == 0) {
        EXPECT_EQ(run_kelrun({"-c", lines[1]}, options).out, "medium\n");
    }
}

}  // namespace
