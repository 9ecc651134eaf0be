// The hand-off line's prediction against the kernel.  Random states, built
// by kelrun's own commands (capability sets, bounding drops, ambient raises,
// securebits with their locks, keep-caps, no-new-privs, user, group and
// supplementary group ids, a root change) hand off to random programs
// (plain, set-user-id to root or to another user, set-group-id with and
// without group execute permission, mode 0700, file capabilities of
// revisions 2 and 3 with and without the effective bit, some that the
// bounding vector does not fully allow, scripts with set-id bits or file
// capabilities of their own, each also on a nosuid mount; and "==" or "=+"
// with a set-user-id stand-in for kelrun first on PATH, before and after
// "--chroot=").  Every field of the prediction, or its refusal and error,
// must be what the started program shows in its own /proc/self/status, or
// the error the start failed with.
//
// KELRUN_EXEC_RULES_RUNS sets the number of runs, KELRUN_EXEC_RULES_SEED
// the seed; a failure prints the arguments and the program of each case the
// prediction got wrong.
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <velquor.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "exec_rules.h"
#include "harness/file_caps.h"
#include "harness/harness.h"
#include "harness/scratch_dir.h"

namespace {

const int last_cap = kernel_last_cap();
const uint64_t known = last_cap >= 63 ? ~uint64_t{0} : (uint64_t{2} << last_cap) - 1;

// A status mask as the hand-off line shows a set.
std::string shown_mask(uint64_t mask) {
    if (mask == 0) return "none";
    if (mask == known) return "all";
    const uint64_t missing = known & ~mask;
    if ((mask & ~known) == 0 && __builtin_popcountll(missing) < __builtin_popcountll(mask))
        return "all but " + names_of(missing);
    return names_of(mask);
}

std::string shown_ids(const std::string& status, const char* field) {
    std::istringstream in(status_field(status, field));
    std::string r, e, s;
    in >> r >> e >> s;
    return r + "," + e + "," + s;
}

// The hand-off line's fields, by label.
const char* const labels[] = {"e", "p", "i", "bounding", "ambient", "uid", "gid", "groups"};

std::vector<std::string> fields_of_status(const std::string& status) {
    std::istringstream in(status_field(status, "Groups"));
    std::string groups;
    for (std::string id; in >> id;) groups += (groups.empty() ? "" : ",") + id;
    return {shown_mask(status_mask(status, "CapEff")),
            shown_mask(status_mask(status, "CapPrm")),
            shown_mask(status_mask(status, "CapInh")),
            shown_mask(status_mask(status, "CapBnd")),
            shown_mask(status_mask(status, "CapAmb")),
            shown_ids(status, "Uid"),
            shown_ids(status, "Gid"),
            groups};
}

// "e=X p=X ... groups=X", a note after "; " left off; empty when the text
// does not have the fields in order.
std::vector<std::string> fields_of_line(std::string state) {
    state = state.substr(0, state.find("; "));
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t n = 0; n < std::size(labels); ++n) {
        const std::string label = std::string(n ? " " : "") + labels[n] + "=";
        if (state.compare(at, label.size(), label) != 0) return {};
        at += label.size();
        const size_t end = n + 1 < std::size(labels)
                               ? state.find(std::string(" ") + labels[n + 1] + "=", at)
                               : state.size();
        if (end == std::string::npos) return {};
        fields.push_back(state.substr(at, end - at));
        at = end;
    }
    return fields;
}

// What one run says: the prediction (a state, or a refusal with its error
// text), and what happened.
struct Outcome {
    bool started = false;
    std::vector<std::string> fields;  // when it started
    std::string error;                // when it was refused
};

const std::string trace_prefix = "kelrun: trace: [";

// The prediction from the hand-off line of COMMAND; false when the run
// never got to the hand-off.
bool predicted(const std::string& err, const std::string& command, Outcome& prediction) {
    const std::string start = trace_prefix + command + "] ";
    for (const std::string& line : lines_of(err)) {
        if (line.rfind(start, 0) != 0) continue;
        const std::string rest = line.substr(start.size());
        if (rest.rfind("hands off to ", 0) != 0 && rest.rfind("starts ", 0) != 0) continue;
        const size_t refused = rest.rfind(" would be refused (");
        const size_t with = rest.rfind(" with e=");
        if (refused != std::string::npos && (with == std::string::npos || refused > with)) {
            // "would be refused (ERROR)", then the reasons found, if any.
            const size_t from = refused + 19, close = rest.find(')', from);
            if (close == std::string::npos) return false;
            prediction.error = rest.substr(from, close - from);
            return true;
        }
        if (with == std::string::npos) return false;
        prediction.started = true;
        prediction.fields = fields_of_line(rest.substr(with + 6));
        return true;
    }
    return false;
}

// A list of capability names as "--preview=" writes a set ("none" when
// empty), in the form the hand-off line shows it.
std::string shown_names(const std::string& names) {
    uint64_t mask = 0;
    std::istringstream in(names);
    for (std::string name; std::getline(in, name, ',');) {
        cap_value_t cap = 0;
        if (name != "none" && cap_from_name(name.c_str(), &cap) == 0) mask |= bit(cap);
    }
    return shown_mask(mask);
}

// The prediction from the "--preview=" lines of PROGRAM; false when there
// are none.
bool previewed(const std::string& out, const std::string& program, Outcome& prediction) {
    const std::string start = "preview: [" + program + "] ";
    for (const std::string& line : lines_of(out)) {
        if (line.rfind(start, 0) != 0) continue;
        const std::string rest = line.substr(start.size());
        if (rest.rfind("would be refused (", 0) == 0) {
            prediction.error = rest.substr(18, rest.find(')') - 18);
            return true;
        }
        if (rest.rfind("starts with ", 0) != 0) continue;
        prediction.started = true;
        prediction.fields = fields_of_line(rest.substr(12));
        for (size_t n = 0; n < 5 && n < prediction.fields.size(); ++n)
            prediction.fields[n] = shown_names(prediction.fields[n]);
        return true;
    }
    return false;
}

// What happened: the program's status, or the error of the refused start
// from the trace's refusal line.
bool happened(const RunResult& r, const std::string& command, Outcome& outcome) {
    if (r.status == 0) {
        outcome.started = true;
        outcome.fields = fields_of_status(r.out);
        return true;
    }
    const std::string start = trace_prefix + command + "] refused (";
    const std::string launch = "child failed to start: ";
    for (const std::string& line : lines_of(r.err)) {
        // A launch the trace finds no reason for has no refusal line.
        if (line.rfind(launch, 0) == 0) {
            outcome.error = line.substr(launch.size());
            return true;
        }
        if (line.rfind(start, 0) != 0) continue;
        const size_t close = line.find("): ", start.size());
        if (close == std::string::npos) return false;
        outcome.error = line.substr(start.size(), close - start.size());
        return true;
    }
    return false;
}

// Where prediction and kernel differ, one text per field.
std::string differences(const Outcome& predicted, const Outcome& kernel) {
    if (predicted.started != kernel.started || predicted.error != kernel.error)
        return "predicted " +
               (predicted.started ? std::string("a start") : "refusal (" + predicted.error + ")") +
               ", the kernel " +
               (kernel.started ? std::string("started it") : "refused (" + kernel.error + ")");
    if (!kernel.started) return "";
    if (predicted.fields.size() != std::size(labels)) return "the hand-off line has no state";
    std::string out;
    for (size_t n = 0; n < std::size(labels); ++n)
        if (predicted.fields[n] != kernel.fields[n])
            out += std::string(labels[n]) + ": predicted " + predicted.fields[n] + ", kernel " +
                   kernel.fields[n] + "; ";
    return out;
}

// One program on disk: a copy of the status printer (or a script that names
// one as its interpreter) with an owner, a mode and file capabilities.
struct Program {
    std::string what = "";  // for a failure's message
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0755;
    FileCaps caps = {};
};

const std::string show_status = staged_program(SHOW_STATUS_BINARY);

void make_program(const std::string& path, const Program& p, const std::string& interpreter = "") {
    std::filesystem::remove(path);
    if (interpreter.empty()) {
        std::filesystem::copy_file(show_status, path);
    } else {
        std::ofstream(path) << "#!" << interpreter << "\n";
    }
    ASSERT_EQ(chown(path.c_str(), p.owner, p.group), 0);
    write_file_caps(path, p.caps);
    // After the owner and the attribute: either would clear set-id bits.
    ASSERT_EQ(chmod(path.c_str(), p.mode), 0);
}

// One case: the commands before the hand-off, the hand-off command, the
// program it starts.
struct Trial {
    std::vector<std::string> commands = {};
    std::string handoff = "--";  // "--", "-+", "==" or "=+"
    bool real_uid_1000 = false;
    bool user_namespace = false;  // uid 0 inside is 1000 outside
    bool nosuid = false;
    bool script = false;
    std::string interpreter_kind = "";  // for a script: "plain", "setuid", "missing"
    bool chroot = false;                // for "==": the stand-in in the new root
    bool preview = false;               // judge "--preview=" of the program, not the trace's line
    Program program;
};

// For before_exec: a user namespace in which uids 0 and 1 are 1000 and
// 1001 outside, gid 0 is 1000, with this process its root; a helper left
// outside writes the maps.
void enter_user_namespace() {
    unshare_user_mapped_from_outside("0 1000 2\n", "0 1000 1\n");
    // Root of the namespace, which this process's ids outside are not.
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
        child_setup_failed("becoming the namespace's root");
}

// The test's files: DIR/suid and DIR/nosuid (bound nosuid in each run's
// own mount namespace), DIR/bin for PATH, DIR/root for "--chroot=".
class ExecRules : public testing::Test {
  protected:
    void SetUp() override {
        KELRUN_REQUIRE_ROOT();
        KELRUN_NOT_APPLICABLE_UNDER_EMULATION(emulator_alone_starts_target);
        chmod(dir_.path.c_str(), 0755);
        for (const char* sub : {"suid", "nosuid", "bin", "root/bin", "root/proc"})
            dir_.add_dir(sub);
    }

    // Options for a run: its own mount namespace, DIR/nosuid nosuid,
    // /proc in the new root; the real uid 1000 (effective root), or a user
    // namespace of its own, when asked.
    RunOptions options(const Trial& t) const {
        const bool real_uid_1000 = t.real_uid_1000, user_namespace = t.user_namespace;
        RunOptions o;
        o.argv0 = "kelrun";
        o.env = std::vector<std::string>{"PATH=" + dir_.at("bin") + ":/usr/bin:/bin"};
        // A kelrun whose real uid differs from its effective one is
        // undumpable, and a sanitizer build's leak check cannot run in it
        // at exit.
        if (real_uid_1000) o.env->push_back("ASAN_OPTIONS=detect_leaks=0");
        const std::string nosuid = dir_.at("nosuid"), proc = dir_.at("root/proc");
        o.before_exec = [nosuid, proc, real_uid_1000, user_namespace] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                child_setup_failed("making a private mount namespace");
            if (mount(nosuid.c_str(), nosuid.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount(nullptr, nosuid.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_NOSUID,
                      nullptr) != 0)
                child_setup_failed("binding a directory nosuid");
            if (mount("/proc", proc.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                child_setup_failed("binding /proc into the new root");
            if (real_uid_1000 && setresuid(1000, 0, 0) != 0) child_setup_failed("setresuid");
            if (user_namespace) enter_user_namespace();
        };
        return o;
    }

    ScratchDir dir_{"exec-rules"};
};

std::string octal(mode_t mode) {
    char text[16];
    snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

std::string describe(const Trial& t) {
    std::string text = t.real_uid_1000    ? "(real uid 1000) kelrun"
                       : t.user_namespace ? "(in a user namespace, root 1000) kelrun"
                                          : "kelrun";
    for (const std::string& c : t.commands) text += " " + c;
    text += " " + t.handoff + "; program: " + t.program.what + " owner " +
            std::to_string(t.program.owner) + ":" + std::to_string(t.program.group) + " mode " +
            octal(t.program.mode);
    if (t.program.caps.revision)
        text += " caps rev" + std::to_string(t.program.caps.revision) +
                (t.program.caps.effective ? " +e" : "") +
                " p=" + names_of(t.program.caps.permitted) +
                " i=" + names_of(t.program.caps.inheritable) +
                " rootid=" + std::to_string(t.program.caps.root_id);
    if (t.script) text += ", a script (interpreter " + t.interpreter_kind + ")";
    if (t.nosuid) text += ", on a nosuid mount";
    if (t.chroot) text += ", in the new root";
    return text;
}

class ExecRulesRun : public ExecRules {
  protected:
    // Runs the trial: false when kelrun stopped before the hand-off (a step
    // refused); else WRONG says what the prediction got wrong, if anything.
    // A refused exec says only "execve '...' failed!": the same start, launched
    // from a child with the same credentials, names the kernel's error.
    bool launched_instead(std::vector<std::string> args, const Trial& t, Outcome& kernel) {
        const std::string launch = t.handoff == "--" ? "-+" : t.handoff == "==" ? "=+" : "";
        if (launch.empty()) return false;
        args.back() = launch;
        const RunResult r = run_kelrun(args, options(t));
        return r.status != 0 && happened(r, launch, kernel) && !kernel.started;
    }

    bool run(const Trial& t, std::string& wrong, Outcome* seen = nullptr) {
        std::string program;
        const std::string where = t.nosuid ? "nosuid" : "suid";
        if (t.handoff[0] == '=') {
            program = t.chroot ? dir_.at("root/bin/kelrun") : dir_.at("bin/kelrun");
        } else {
            program = dir_.at(where + "/program");
        }
        if (t.script) {
            const std::string interpreter = dir_.at(where + "/interpreter");
            std::filesystem::remove(interpreter);
            if (t.interpreter_kind != "missing")
                make_program(interpreter,
                             {.owner = 0, .mode = t.interpreter_kind == "setuid" ? 04755u : 0755u});
            make_program(program, t.program, interpreter);
        } else {
            make_program(program, t.program);
        }
        if (testing::Test::HasFatalFailure()) return false;
        std::vector<std::string> args = concat({"--trace"}, t.commands);
        if (t.preview) args.push_back("--preview=" + program);
        if (t.handoff[0] == '-') args.push_back("--shell=" + program);
        args.push_back(t.handoff);
        const RunResult r = run_kelrun(args, options(t));
        Outcome prediction, kernel;
        if (t.preview ? !previewed(r.out, program, prediction)
                      : !predicted(r.err, t.handoff, prediction)) {
            wrong = r.err;
            return false;
        }
        if (!happened(r, t.handoff, kernel) && !launched_instead(args, t, kernel)) {
            wrong = "the run ended without a start or a refusal: " + r.err;
            return true;
        }
        wrong = differences(prediction, kernel);
        if (seen) *seen = kernel;
        // The kernel's file ids follow the effective ones.
        if (kernel.started) {
            std::istringstream uid(status_field(r.out, "Uid")), gid(status_field(r.out, "Gid"));
            std::string ids[8];
            for (int n = 0; n < 4; ++n) uid >> ids[n];
            for (int n = 4; n < 8; ++n) gid >> ids[n];
            if (ids[3] != ids[1] || ids[7] != ids[5]) wrong += "fs ids differ from effective ids";
        }
        return true;
    }
};

const char* const cap_pool[] = {"cap_chown",   "cap_dac_override",     "cap_dac_read_search",
                                "cap_kill",    "cap_setgid",           "cap_setuid",
                                "cap_setpcap", "cap_net_bind_service", "cap_sys_chroot",
                                "cap_net_raw", "cap_fowner",           "cap_sys_admin"};

class Generator {
  public:
    explicit Generator(uint64_t seed) : random_(seed) {}

    Trial trial() {
        Trial t;
        const int kind = pick(0, 15);
        t.handoff = kind >= 14 ? one_of({"==", "=+"}) : one_of({"--", "-+"});
        t.chroot = kind == 15;
        t.real_uid_1000 = chance(15);
        t.nosuid = kind < 14 && chance(35);
        if (t.chroot) t.commands.push_back("--chroot=" + root_);
        // A bounding vector that does not allow all of the file's
        // permitted capabilities, now and then.
        if (kind == 9 && chance(50)) t.commands.push_back("--drop=cap_net_bind_service");
        state(t.commands);
        t.program = program(kind, t);
        return t;
    }

    std::string root_;

  private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    std::string one_of(std::initializer_list<const char*> choices) {
        return choices.begin()[pick(0, static_cast<int>(choices.size()) - 1)];
    }

    uint64_t caps_mask() {
        uint64_t mask = 0;
        for (int n = pick(1, 3); n > 0; --n) {
            cap_value_t value;
            if (cap_from_name(cap_pool[pick(0, std::size(cap_pool) - 1)], &value) == 0)
                mask |= bit(value);
        }
        return mask;
    }
    std::string caps_list() { return names_of(caps_mask()); }

    void state(std::vector<std::string>& c) {
        if (chance(40)) c.push_back("--groups=" + one_of({"5", "6", "5,6", "5,1000", "1000"}));
        if (chance(30)) c.push_back("--gid=" + one_of({"0", "5", "6", "1000"}));
        if (chance(40)) c.push_back("--drop=" + caps_list());
        if (chance(40)) c.push_back("--inh=" + caps_list());
        if (chance(30)) {
            int bits = 0;
            for (int b = 0; b < 8; ++b)
                if (chance(b == 6 ? 10 : 30)) bits |= 1 << b;
            c.push_back("--secbits=" + std::to_string(bits));
        }
        if (chance(25)) c.push_back("--keep=1");
        if (chance(35)) c.push_back(one_of({"--uid=1000", "--uid=65534", "--user=nobody"}));
        if (chance(30)) {
            const std::string list = caps_list();
            c.push_back("--caps=" + one_of({"", "=ep ", "=p "}) + list +
                        one_of({"+eip", "+ep", "+p", "+i"}));
        }
        if (chance(40)) {
            const std::string list = caps_list();
            if (chance(60)) c.push_back("--inh=" + list);
            c.push_back("--addamb=" + list);
        }
        if (chance(20)) c.push_back("--no-new-privs");
    }

    FileCaps file_caps(bool with_bind_service) {
        FileCaps caps;
        caps.revision = chance(70) ? 2 : 3;
        caps.effective = chance(60);
        caps.permitted = chance(80) ? caps_mask() : 0;
        caps.inheritable = chance(50) ? caps_mask() : 0;
        if (with_bind_service) caps.permitted |= bit(CAP_NET_BIND_SERVICE);
        caps.root_id = caps.revision == 3 && chance(50) ? 1000 : 0;
        return caps;
    }

    Program program(int kind, Trial& t) {
        switch (kind) {
            case 0:
                return {.what = "plain"};
            case 1:
                return {.what = "set-uid root", .mode = 04755};
            case 2:
                return {.what = "set-uid 1000", .owner = 1000, .mode = 04755};
            case 3:
                return {.what = "set-gid 5", .group = 5, .mode = 02755};
            case 4:
                return {.what = "set-gid 5 without group x", .group = 5, .mode = 02745};
            case 5:
                return {.what = "mode 0700 root", .mode = 0700};
            case 6:
                return {.what = "mode 0711 root", .mode = 0711};
            case 7:
            case 8:
                return {.what = "file caps", .caps = file_caps(false)};
            case 9:
                // Its permitted capabilities: some a drop may take out of
                // the bounding vector.
                return {.what = "file caps with cap_net_bind_service", .caps = file_caps(true)};
            case 10:
                return {
                    .what = "set-uid root with file caps", .mode = 04755, .caps = file_caps(false)};
            case 11:
            case 12: {
                t.script = true;
                t.interpreter_kind = one_of({"plain", "plain", "setuid", "missing"});
                const int bits = pick(0, 2);
                Program p{.what = "script",
                          .group = 5,
                          .mode = bits == 0   ? 04755u
                                  : bits == 1 ? 02755u
                                              : 0755u};
                if (chance(50)) p.caps = file_caps(false);
                return p;
            }
            case 13:
                return {.what = "mode 0644", .mode = 0644};
            default:
                // The stand-in for kelrun that PATH finds first.
                switch (pick(0, 2)) {
                    case 0:
                        return {.what = "stand-in set-uid root", .mode = 04755};
                    case 1:
                        return {.what = "stand-in set-uid 65534", .owner = 65534, .mode = 04755};
                    default:
                        return {.what = "stand-in plain"};
                }
        }
    }

    std::mt19937_64 random_;
};

uint64_t env_number(const char* name, uint64_t fallback) {
    const char* text = getenv(name);
    return text && *text ? strtoull(text, nullptr, 0) : fallback;
}

TEST_F(ExecRulesRun, EveryPredictionIsWhatTheKernelDid) {
    const uint64_t runs = env_number("KELRUN_EXEC_RULES_RUNS", 600);
    Generator generator(env_number("KELRUN_EXEC_RULES_SEED", 20261226));
    generator.root_ = dir_.at("root");
    int cases = 0, wrong = 0;
    std::string shown;
    for (uint64_t n = 0; n < runs; ++n) {
        const Trial t = generator.trial();
        std::string why;
        if (!run(t, why)) continue;
        ++cases;
        if (why.empty()) continue;
        if (++wrong <= 15) shown += describe(t) + "\n    " + why + "\n";
    }
    std::printf("exec rules: %d of %d predictions wrong (%llu runs)\n", wrong, cases,
                static_cast<unsigned long long>(runs));
    EXPECT_GE(cases, static_cast<int>(runs / 3)) << "too few runs reached the hand-off";
    EXPECT_EQ(wrong, 0) << shown;
}

// "--preview=" of the program a hand-off is about to start, over the same
// random states and programs ("==" finds its program on PATH, which a
// preview of a path does not).
TEST_F(ExecRulesRun, EveryPreviewIsWhatTheKernelDid) {
    const uint64_t runs = env_number("KELRUN_EXEC_RULES_RUNS", 600) / 2;
    Generator generator(env_number("KELRUN_EXEC_RULES_SEED", 20261226) + 1);
    generator.root_ = dir_.at("root");
    int cases = 0, wrong = 0;
    std::string shown;
    for (uint64_t n = 0; n < runs; ++n) {
        Trial t = generator.trial();
        if (t.handoff[0] == '=') continue;
        t.preview = true;
        std::string why;
        if (!run(t, why)) continue;
        ++cases;
        if (why.empty()) continue;
        if (++wrong <= 15) shown += describe(t) + "\n    " + why + "\n";
    }
    std::printf("preview: %d of %d previews wrong (%llu runs)\n", wrong, cases,
                static_cast<unsigned long long>(runs));
    EXPECT_GE(cases, static_cast<int>(runs / 4)) << "too few runs reached the hand-off";
    EXPECT_EQ(wrong, 0) << shown;
}

// One case of each kind the prediction once got wrong, with what the
// kernel does in it.
struct Fixed {
    const char* name;
    Trial trial;
    std::function<bool(const Outcome&)> kernel_did;
};

size_t field(const char* label) {
    for (size_t n = 0; n < std::size(labels); ++n)
        if (std::string(labels[n]) == label) return n;
    return 0;
}

std::function<bool(const Outcome&)> refused(const char* error) {
    return [error](const Outcome& k) { return !k.started && k.error == error; };
}

std::function<bool(const Outcome&)> shows(const char* label, std::string value) {
    return
        [label, value](const Outcome& k) { return k.started && k.fields[field(label)] == value; };
}

TEST_F(ExecRulesRun, EachRuleTheOldPredictionMissed) {
    const FileCaps bind_service_ep{
        .revision = 2, .effective = true, .permitted = bit(CAP_NET_BIND_SERVICE)};
    const FileCaps chown_ep{.revision = 2, .effective = true, .permitted = bit(CAP_CHOWN)};
    auto rev3_chown_ep = [](uint32_t root_id) {
        return FileCaps{
            .revision = 3, .effective = true, .permitted = bit(CAP_CHOWN), .root_id = root_id};
    };
    const bool changed_ids = running_set_id_rule() == SetIdRule::changed_effective_ids;
    const Program setuid_root{.what = "set-uid root", .mode = 04755};
    const std::vector<Fixed> cases = {
        {"a set-uid root program on a nosuid mount",
         {.commands = {"--uid=1000"}, .nosuid = true, .program = setuid_root},
         shows("uid", "1000,1000,1000")},
        {"file capabilities the bounding vector does not allow, with the effective bit",
         {.commands = {"--drop=cap_net_bind_service", "--user=nobody"},
          .program = {.what = "cap_net_bind_service+ep", .caps = bind_service_ep}},
         refused("Operation not permitted")},
        {"a mode 0700 program of root's",
         {.commands = {"--uid=1000"}, .program = {.what = "0700", .mode = 0700}},
         refused("Permission denied")},
        // --user keeps the capabilities until the exec: cap_dac_override
        // executes what has an execute bit for anyone.
        {"a mode 0700 program of root's, cap_dac_override effective",
         {.commands = {"--user=nobody"}, .program = {.what = "0700", .mode = 0700}},
         shows("uid", "65534,65534,65534")},
        {"no execute bit at all, for root",
         {.program = {.what = "0644", .mode = 0644}},
         refused("Permission denied")},
        {"set-group-id without group execute permission",
         {.commands = {"--user=nobody"},
          .program = {.what = "set-gid 5, g-x", .group = 5, .mode = 02745}},
         shows("gid", "65534,65534,65534")},
        {"a set-uid root script",
         {.commands = {"--user=nobody"},
          .script = true,
          .interpreter_kind = "plain",
          .program = setuid_root},
         shows("uid", "65534,65534,65534")},
        {"a script with file capabilities",
         {.commands = {"--user=nobody"},
          .script = true,
          .interpreter_kind = "plain",
          .program = {.what = "script cap_chown+ep", .caps = chown_ep}},
         shows("p", "none")},
        {"a script whose interpreter is missing",
         {.script = true, .interpreter_kind = "missing", .program = {.what = "script"}},
         refused("No such file or directory")},
        {"set-uid root with file capabilities, the real uid not root",
         {.real_uid_1000 = true,
          .program = {.what = "set-uid root cap_chown+ep", .mode = 04755, .caps = chown_ep}},
         shows("p", "cap_chown")},
        // Revision 3 counts where its root id is the root of the caller's
        // user namespace, and nowhere else.
        {"revision 3 whose root id is this user namespace's root",
         {.commands = {"--uid=1"},
          .user_namespace = true,
          .program = {.what = "rev3 root 1000", .caps = rev3_chown_ep(1000)}},
         shows("p", "cap_chown")},
        {"revision 3 whose root id is another uid of this user namespace",
         {.commands = {"--uid=1"},
          .user_namespace = true,
          .program = {.what = "rev3 root 1001", .caps = rev3_chown_ep(1001)}},
         shows("p", "none")},
        {"revision 3 whose root id is not root outside any namespace",
         {.commands = {"--uid=1000"},
          .program = {.what = "rev3 root 1000", .caps = rev3_chown_ep(1000)}},
         shows("p", "none")},
        {"set-group-id to a supplementary group, ambient raised",
         {.commands = {"--groups=5", "--inh=cap_chown", "--addamb=cap_chown"},
          .program = {.what = "set-gid 5", .group = 5, .mode = 02755}},
         shows("ambient", changed_ids ? "cap_chown" : "none")},
        {"the real uid not root, ambient raised",
         {.commands = {"--inh=cap_chown", "--addamb=cap_chown"},
          .real_uid_1000 = true,
          .program = {.what = "plain"}},
         shows("ambient", changed_ids ? "cap_chown" : "none")},
        {"the real uid not root, no-new-privs",
         {.commands = {"--no-new-privs"}, .real_uid_1000 = true, .program = {.what = "plain"}},
         shows("uid", changed_ids ? "1000,0,0" : "1000,1000,1000")},
        {"== with a set-uid copy first on PATH",
         {.handoff = "==", .program = {.what = "set-uid 65534", .owner = 65534, .mode = 04755}},
         shows("uid", "0,65534,65534")},
        {"== after a root change, the new root's copy set-uid root",
         {.commands = {"--chroot=" + dir_.at("root"), "--uid=1000"},
          .handoff = "==",
          .chroot = true,
          .program = setuid_root},
         shows("uid", "1000,0,0")},
    };
    for (const Fixed& c : cases) {
        SCOPED_TRACE(c.name);
        std::string wrong;
        Outcome kernel;
        ASSERT_TRUE(run(c.trial, wrong, &kernel)) << describe(c.trial) << "\n" << wrong;
        EXPECT_EQ(wrong, "") << describe(c.trial);
        EXPECT_TRUE(c.kernel_did(kernel)) << describe(c.trial);
    }
}

// The two rules for a set-id exec, where they tell apart: a process whose
// real uid is not root but whose effective uid is, and a set-group-id
// program of a group the process holds.
TEST(SetIdRule, EachKernelsRuleWhereTheyDiffer) {
    const gid_t groups[] = {5};
    ExecState now{};
    now.permitted = now.effective = now.bounding = now.known = 0xff;
    now.inheritable = now.ambient = bit(CAP_CHOWN);
    now.uid[0] = 1000;
    now.group_count = 1;
    now.groups = groups;
    ExecFile plain{};
    plain.mode = 0100755;
    ExecFile set_gid = plain;
    set_gid.group = 5;
    set_gid.mode = 0102755;
    struct Row {
        const char* name;
        bool no_new_privs;
        const ExecFile& file;
        SetIdRule rule;
        uid_t euid;
        gid_t egid;
        uint64_t ambient;
    };
    const Row rows[] = {
        {"plain, against real ids", false, plain, SetIdRule::against_real_ids, 0, 0, 0},
        {"plain, changed ids", false, plain, SetIdRule::changed_effective_ids, 0, 0,
         bit(CAP_CHOWN)},
        {"plain under no-new-privs, against real ids", true, plain, SetIdRule::against_real_ids,
         1000, 0, 0},
        {"plain under no-new-privs, changed ids", true, plain, SetIdRule::changed_effective_ids, 0,
         0, bit(CAP_CHOWN)},
        {"set-gid to a held group, against real ids", false, set_gid, SetIdRule::against_real_ids,
         0, 5, 0},
        {"set-gid to a held group, changed ids", false, set_gid, SetIdRule::changed_effective_ids,
         0, 5, bit(CAP_CHOWN)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExecState before = now;
        before.no_new_privs = row.no_new_privs;
        const ExecOutcome after = exec_credentials(before, row.file, row.rule);
        EXPECT_EQ(after.error, 0);
        EXPECT_EQ(after.state.uid[1], row.euid);
        EXPECT_EQ(after.state.gid[1], row.egid);
        EXPECT_EQ(after.state.ambient, row.ambient);
    }
}

}  // namespace
