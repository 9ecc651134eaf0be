// The kernel's word against the tool's.  Random sequences of commands that
// change the privilege state (capability texts, bounding drops, ambient
// raises and lowers, IAB texts, securebits, keep-caps, no-new-privs, user,
// group and supplementary group ids, in any order, refused ones included)
// end in "--print" and a hand-off ("-+") to a shell that prints its
// parent's /proc/PID/status while the parent kelrun waits for it.  Every
// mask, id, group and no-new-privs in the report must be what the kernel
// says, the last step must have done what it asked, and a step the kernel
// refuses must end the run with status 1 and a message; the state up to
// that step is then checked the same way.
//
// Each run draws its sequence from its own seed; a failure prints the seed
// and the sequence.  KELRUN_TRUTH_RUNS sets the number of runs (CTest sets
// it from the cache variable of the same name), KELRUN_TRUTH_SEED the first
// seed: KELRUN_TRUTH_SEED=S KELRUN_TRUTH_RUNS=1 runs seed S again.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "kernel_names.h"

namespace {

constexpr int named = VQ_CAP_NAMED;

const int last_cap = kernel_last_cap();
// Bit n stands for capability n. With a last capability of 40 the mask is (1 << 41) - 1, or
// 0x1ffffffffff. The test for 63 keeps the shift below 64, where its result would be undefined.
const uint64_t all_caps = last_cap >= 63 ? ~0ull : (1ull << (last_cap + 1)) - 1;

// The capabilities missing from the test process's bounding vector.
uint64_t bounding_lacks() {
    std::ifstream in("/proc/self/status");
    // The number is hexadecimal with no 0x in front, hence base 16, and stoull skips the tab after
    // the colon. The complement also sets the bits above the kernel's last capability, so it is
    // cut back to all_caps.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 7, "CapBnd:") == 0)
            return ~std::stoull(line.substr(7), nullptr, 16) & all_caps;
    // Without a CapBnd line nothing counts as lacking, and caps() then leaves out its extra
    // clause.
    return 0;
}
// Must stay below all_caps: globals of one source file are initialized in the order they are
// defined, and bounding_lacks() reads that mask.
const uint64_t own_bounding_lacks = bounding_lacks();

// A capability by name or number, -1 when it is neither.
int cap_number(const std::string& name) {
    for (int n = 0; n < named; ++n)
        if (name == vq_cap_names[n]) return n;
    // Only one or two decimal digits get past this test, so stoi neither throws nor overflows.
    // Names are compared exactly, so upper case is not recognized.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
        name.size() > 2)
        return -1;
    return std::stoi(name);
}

// ITEM after LIST, with SEPARATOR between them unless LIST is empty.
void append(std::string& list, const char* separator, const std::string& item) {
    if (!list.empty()) list += separator;
    list += item;
}

// Empty parts are dropped: "a,,b" gives two parts and an empty text none. That is how an empty
// list in the report becomes an empty mask instead of an error.
std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, at))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

struct Sets {
    uint64_t e = 0, i = 0, p = 0;
    bool operator==(const Sets&) const = default;
};

// The capability text grammar: clauses "LIST OP FLAGS [OP FLAGS]...",
// applied left to right from the empty set.  False on a text outside it.
bool parse_cap_text(const std::string& text, Sets& sets) {
    sets = {};
    std::istringstream words(text);
    for (std::string clause; words >> clause;) {
        const size_t op = clause.find_first_of("=+-");
        if (op == std::string::npos) return false;
        const std::string list = clause.substr(0, op);
        uint64_t mask = 0;
        if (list.empty() || list == "all") {
            // A clause may leave out its list only before '=', where it means all capabilities:
            // "=p" is accepted, "+p" is not.
            if (list.empty() && clause[op] != '=') return false;
            mask = all_caps;
        } else {
            for (const std::string& name : split(list, ',')) {
                const int n = cap_number(name);
                if (n < 0) return false;
                mask |= 1ull << n;
            }
        }
        // Each round takes one operator and the flags behind it. For "cap_kill=ep-e" the first
        // round clears bit 5 in the three sets and raises it in e and p, and the second takes it
        // out of e, which leaves p = 0x20. A character that is neither flag nor operator ends the
        // flag run, becomes the next action and is refused below.
        for (size_t at = op; at < clause.size();) {
            const char action = clause[at++];
            std::vector<uint64_t*> flags;
            for (; at < clause.size() && std::string("eip").find(clause[at]) != std::string::npos;
                 ++at)
                flags.push_back(clause[at] == 'e'   ? &sets.e
                                : clause[at] == 'i' ? &sets.i
                                                    : &sets.p);
            // '=' clears the listed capabilities from all three sets first and then raises the
            // flags given, so with no flags it only clears. '+' and '-' need at least one flag.
            if (action == '=') {
                sets.e &= ~mask;
                sets.i &= ~mask;
                sets.p &= ~mask;
            } else if (flags.empty() || (action != '+' && action != '-')) {
                return false;
            }
            for (uint64_t* f : flags) *f = action == '-' ? *f & ~mask : *f | mask;
        }
    }
    return true;
}

// What the kernel shows of a process in /proc/PID/status.
struct KernelView {
    Sets sets;
    uint64_t bounding = 0, ambient = 0;
    std::vector<unsigned> uids, gids, groups;
    int no_new_privs = -1;
};

// Gets the whole output of the run, report lines included. Keys are compared exactly, so report
// lines such as "Current: " match none of them and are passed over.
bool parse_status(const std::string& text, KernelView& view) {
    int found = 0;
    for (const std::string& line : lines_of(text)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon), value = line.substr(colon + 1);
        auto mask = [&](uint64_t& into) {
            into = std::stoull(value, nullptr, 16);
            ++found;
        };
        auto numbers = [&](std::vector<unsigned>& into) {
            std::istringstream in(value);
            for (unsigned long n; in >> n;) into.push_back(static_cast<unsigned>(n));
            ++found;
        };
        if (key == "CapInh") mask(view.sets.i);
        if (key == "CapPrm") mask(view.sets.p);
        if (key == "CapEff") mask(view.sets.e);
        if (key == "CapBnd") mask(view.bounding);
        if (key == "CapAmb") mask(view.ambient);
        if (key == "Uid") numbers(view.uids);
        if (key == "Gid") numbers(view.gids);
        if (key == "Groups") numbers(view.groups);
        if (key == "NoNewPrivs") {
            view.no_new_privs = std::stoi(value);
            ++found;
        }
    }
    // Nine lines are needed: five masks, Uid, Gid, Groups and NoNewPrivs. A Groups line with no
    // ids still counts and leaves the list empty. The size checks matter because disagreements()
    // and the step effects index the first two ids without looking.
    return found == 9 && view.uids.size() == 4 && view.gids.size() == 4;
}

// What the tool's report says, read from its lines as they are.
struct Report {
    Sets sets;
    uint64_t bounding = 0, ambient = 0;
    uint64_t iab_i = 0, iab_a = 0, iab_nb = 0;
    unsigned uid = 0, euid = 0, gid = 0;
    std::vector<unsigned> groups;
    int no_new_privs = -1;
};

// "Label set =name,name" (or a number where a name is missing).
bool parse_vector(const std::string& rest, uint64_t& mask) {
    mask = 0;
    for (const std::string& name : split(rest, ',')) {
        const int n = cap_number(name);
        if (n < 0) return false;
        mask |= 1ull << n;
    }
    return true;
}

// Expects zeroed iab_ masks, since bits are only added. '!' marks a capability blocked, '^'
// ambient and inheritable, '%' or no mark at all inheritable. So "!cap_kill" sets bit 5 in iab_nb
// alone, "^cap_kill" in iab_a and iab_i, and "!^cap_kill" in all three.
bool parse_iab(const std::string& rest, Report& report) {
    for (const std::string& entry : split(rest, ',')) {
        const size_t name_at = entry.find_first_not_of("!%^");
        // An entry made of marks alone has no name, which becomes -1 and makes the line
        // unreadable.
        const int n = name_at == std::string::npos ? -1 : cap_number(entry.substr(name_at));
        if (n < 0) return false;
        const std::string prefix = entry.substr(0, name_at);
        if (prefix.find('!') != std::string::npos) report.iab_nb |= 1ull << n;
        if (prefix.find('^') != std::string::npos) report.iab_a |= 1ull << n;
        if (prefix.find('!') == std::string::npos ||
            prefix.find_first_of("%^") != std::string::npos)
            report.iab_i |= 1ull << n;
    }
    return true;
}

// The ids of "id(name),id(name)": a name is whatever lies between the
// parentheses.
std::vector<unsigned> parse_id_list(const std::string& rest) {
    std::vector<unsigned> ids;
    for (size_t at = 0; at < rest.size();) {
        ids.push_back(static_cast<unsigned>(std::stoul(rest.substr(at))));
        // The search is for the two characters that end an entry, so a comma inside a name does
        // not split it. In "0(root),1000(a,b)" they are found at 6, the next id starts at 8, and
        // the last entry has no such ending and stops the loop.
        const size_t close = rest.find("),", at);
        if (close == std::string::npos) break;
        at = close + 2;
    }
    return ids;
}

bool starts(const std::string& line, const std::string& prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

// Reads the same output as parse_status(). The status keys "Uid", "Gid" and "Groups" begin with a
// capital, so they do not match the report's "uid=", "gid=" and "groups=". On failure WHY says
// what was missing or unreadable.
bool parse_report(const std::string& text, Report& report, std::string& why) {
    int found = 0;
    for (const std::string& line : lines_of(text)) {
        bool ok = true;
        if (starts(line, "Current: ")) {
            ok = parse_cap_text(line.substr(9), report.sets);
        } else if (starts(line, "Bounding set =")) {
            ok = parse_vector(line.substr(14), report.bounding);
        } else if (starts(line, "Ambient set =")) {
            ok = parse_vector(line.substr(13), report.ambient);
        } else if (starts(line, "Current IAB: ") || line == "Current IAB:") {
            // With nothing to list the line may end at its colon, 12 characters long. substr(13)
            // would throw on that, hence the length test.
            ok = parse_iab(line.size() > 13 ? line.substr(13) : "", report);
        } else if (starts(line, "Securebits: ")) {
            const size_t at = line.find("(no-new-privs=");
            ok = at != std::string::npos;
            if (ok) report.no_new_privs = std::stoi(line.substr(at + 14));
        } else if (starts(line, "uid=")) {
            const size_t at = line.find(" euid=");
            ok = at != std::string::npos;
            if (ok) {
                report.uid = static_cast<unsigned>(std::stoul(line.substr(4)));
                report.euid = static_cast<unsigned>(std::stoul(line.substr(at + 6)));
            }
        } else if (starts(line, "gid=")) {
            report.gid = static_cast<unsigned>(std::stoul(line.substr(4)));
        } else if (starts(line, "groups=")) {
            report.groups = parse_id_list(line.substr(7));
        } else {
            continue;
        }
        // A line of a known kind that cannot be read fails at once, with its text in the message;
        // it is not treated as a missing line.
        if (!ok) {
            why = "cannot read the report line: " + line;
            return false;
        }
        ++found;
    }
    if (found != 8) why = "the report has " + std::to_string(found) + " of its 8 lines";
    return found == 8;
}

// Padded to 16 digits, the width /proc uses for its masks, so that two values in a failure message
// line up digit by digit.
std::string hex(uint64_t mask) {
    char text[24];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(mask));
    return text;
}

std::string ids_text(const std::vector<unsigned>& ids) {
    std::string text;
    for (unsigned id : ids) append(text, " ", std::to_string(id));
    return "[" + text + "]";
}

// Where the report and the kernel disagree, one line each.
std::string disagreements(const Report& r, const KernelView& k) {
    std::string out;
    auto masks = [&](const char* what, uint64_t reported, uint64_t kernel) {
        if (reported != kernel)
            out +=
                std::string(what) + ": report " + hex(reported) + ", kernel " + hex(kernel) + "\n";
    };
    masks("effective", r.sets.e, k.sets.e);
    masks("permitted", r.sets.p, k.sets.p);
    masks("inheritable", r.sets.i, k.sets.i);
    masks("bounding", r.bounding, k.bounding);
    masks("ambient", r.ambient, k.ambient);
    masks("IAB inheritable", r.iab_i, k.sets.i);
    masks("IAB ambient", r.iab_a, k.ambient);
    // Blocked is the reverse of bounding. If cap_kill alone is missing from the bounding vector,
    // the expected mask is 0x20; without all_caps the complement would also carry every bit above
    // the last capability.
    masks("IAB blocked", r.iab_nb, ~k.bounding & all_caps);
    auto ids = [&](const char* what, const std::vector<unsigned>& reported,
                   const std::vector<unsigned>& kernel) {
        if (reported != kernel)
            out += std::string(what) + ": report " + ids_text(reported) + ", kernel " +
                   ids_text(kernel) + "\n";
    };
    ids("uid, euid", {r.uid, r.euid}, {k.uids[0], k.uids[1]});
    ids("gid", {r.gid}, {k.gids[0]});
    // Compared in the order given, so the report must list the groups as the kernel does, repeated
    // ids included.
    ids("groups", r.groups, k.groups);
    if (r.no_new_privs != k.no_new_privs)
        out += "no-new-privs: report " + std::to_string(r.no_new_privs) + ", kernel " +
               std::to_string(k.no_new_privs) + "\n";
    return out;
}

// One command and what the kernel must show after it succeeded (an empty
// text when it does).
struct Step {
    std::string arg;
    std::function<std::string(const KernelView&)> effect;
};

// WITHIN picks the bits the step decides. For "--drop=cap_kill" WANT is 0 and WITHIN 0x20: a
// kernel mask of 0x1ffffffffdf passes, whatever earlier steps did to the other bits.
std::string expect_mask(const char* what, uint64_t kernel, uint64_t want, uint64_t within) {
    if ((kernel & within) == (want & within)) return "";
    return std::string(what) + " is " + hex(kernel) + ", the step asked for " + hex(want) +
           " within " + hex(within);
}

// Everything random comes from random_, so a seed stands for one sequence. Adding, removing or
// reordering a draw changes what existing seeds produce. The sequence also depends on the last
// capability and on the bounding vector of the test process, so a seed repeats its sequence only
// where those are the same.
class Generator {
  public:
    explicit Generator(uint64_t seed) : random_(seed) {}

    std::vector<Step> sequence() {
        std::vector<Step> steps;
        const int count = pick(1, 8);
        for (int n = 0; n < count; ++n) {
            Step next = step();
            // An ambient raise needs the capability inheritable: now and
            // then it is made so first.
            if (next.arg.compare(0, 9, "--addamb=") == 0 && chance(50))
                steps.push_back({"--inh=" + next.arg.substr(9), nullptr});
            steps.push_back(next);
        }
        return steps;
    }

  private:
    // Both ends are included, and LOW must not exceed HIGH.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    template <typename T>
    const T& one_of(const std::vector<T>& choices) {
        return choices[static_cast<size_t>(pick(0, static_cast<int>(choices.size()) - 1))];
    }

    int cap() { return pick(0, last_cap); }
    // A name, or now and then the number.
    std::string cap_word(int n) {
        // A capability without an entry in vq_cap_names is written as a number; the bound is
        // tested first so that the table is not read past its end.
        return n < named && !chance(10) ? vq_cap_names[n] : std::to_string(n);
    }
    // One to three distinct capabilities.
    uint64_t caps_mask() {
        uint64_t mask = 0;
        for (int n = pick(1, 3); n > 0; --n) mask |= 1ull << cap();
        return mask;
    }
    std::string list_of(uint64_t mask) {
        std::string list;
        for (int n = 0; n <= last_cap; ++n)
            if (mask & (1ull << n)) append(list, ",", cap_word(n));
        return list;
    }
    // May come out empty, which the grammar allows only after '='; caps() fills the gap for the
    // other two operators.
    std::string flags() {
        std::string f;
        for (char c : {'e', 'i', 'p'})
            if (chance(50)) f += c;
        return f;
    }
    unsigned id() {
        // Zero is listed twice to make it twice as likely. 4294967295 is -1 as an unsigned id,
        // which the set-id calls take to mean "leave unchanged"; no process can hold it, so a step
        // that claims success with it fails its effect.
        return one_of<unsigned>({0, 0, 1000, 65534, 2147483648u, 4294967294u, 4294967295u});
    }

    Step caps() {
        if (chance(5)) return {"--caps=cap_nosuch+p", nullptr};
        std::string text;
        for (int n = pick(1, 3); n > 0; --n) {
            const int form = pick(0, 3);
            // One clause in four has no list, one says "all", and two name one to three
            // capabilities.
            std::string clause = form == 0 ? "" : form == 1 ? "all" : list_of(caps_mask());
            for (int a = form == 0 ? 1 : pick(1, 2); a > 0; --a) {
                std::string f = flags();
                const char op = form == 0 || chance(40) ? '=' : chance(50) ? '+' : '-';
                if (op != '=' && f.empty()) f = "p";
                clause += op + f;
            }
            append(text, " ", clause);
        }
        // Mostly within what the test process's own bounding vector allows,
        // so that not every text that names all is refused.
        if (own_bounding_lacks != 0 && chance(60))
            text += " " + list_of(own_bounding_lacks) + "-eip";
        Sets want;
        if (!parse_cap_text(text, want))
            return {"--caps=" + text, [](const KernelView&) {
                        return std::string("the check cannot read the text it made");
                    }};
        return {"--caps=" + text, [want](const KernelView& k) {
                    return expect_mask("effective", k.sets.e, want.e, all_caps) +
                           expect_mask("permitted", k.sets.p, want.p, all_caps) +
                           expect_mask("inheritable", k.sets.i, want.i, all_caps);
                }};
    }

    // This option replaces the whole inheritable set, so the effect compares all bits, not just
    // the listed ones. The empty list and "none" both stand for the empty set.
    Step inh() {
        const uint64_t mask = chance(20) ? 0 : caps_mask();
        const std::string list = mask == 0 ? one_of<std::string>({"", "none"}) : list_of(mask);
        return {"--inh=" + list, [mask](const KernelView& k) {
                    return expect_mask("inheritable", k.sets.i, mask, all_caps);
                }};
    }

    Step drop() {
        if (chance(5))
            return {"--drop=all", [](const KernelView& k) {
                        return expect_mask("bounding", k.bounding, 0, all_caps);
                    }};
        if (chance(5)) return {"--drop=cap_nosuch", nullptr};
        const uint64_t mask = caps_mask();
        return {"--drop=" + list_of(mask), [mask](const KernelView& k) {
                    // Only the listed bits are checked, since earlier steps may have dropped
                    // others.
                    return expect_mask("bounding", k.bounding, 0, mask);
                }};
    }

    // With "all" the complete ambient vector is compared; with a list only the bits named, because
    // the rest keep what earlier steps left there.
    Step ambient(bool raise) {
        const std::string command = raise ? "--addamb=" : "--delamb=";
        if (chance(5))
            return {command + "all", [raise](const KernelView& k) {
                        return expect_mask("ambient", k.ambient, raise ? all_caps : 0, all_caps);
                    }};
        const uint64_t mask = caps_mask();
        return {command + list_of(mask), [mask, raise](const KernelView& k) {
                    return expect_mask("ambient", k.ambient, raise ? mask : 0, mask);
                }};
    }

    // Each capability is drawn with a chance of 8 in 100, about three out of 41. The marks are
    // turned into masks by the same rules as in parse_iab(). A text that names nothing is possible
    // and expects empty inheritable and ambient sets.
    Step iab() {
        uint64_t i = 0, a = 0, nb = 0;
        std::string text;
        for (int n = 0; n <= last_cap; ++n) {
            if (!chance(8)) continue;
            std::string prefix = one_of<std::string>({"", "!", "%", "^", "!%", "!^"});
            if (prefix.find('!') != std::string::npos) nb |= 1ull << n;
            if (prefix.find('^') != std::string::npos) a |= 1ull << n;
            if (prefix.find_first_of("%^") != std::string::npos || prefix.empty()) i |= 1ull << n;
            append(text, ",", prefix + cap_word(n));
        }
        // Inheritable and ambient are replaced as a whole and compared in full. The bounding
        // vector can only shrink, so just the blocked bits are checked there.
        return {"--iab=" + text, [i, a, nb](const KernelView& k) {
                    return expect_mask("inheritable", k.sets.i, i, all_caps) +
                           expect_mask("ambient", k.ambient, a, all_caps) +
                           expect_mask("bounding", k.bounding, 0, nb);
                }};
    }

    Step step() {
        // Fourteen equally likely draws, two of them for caps(); the default case is 13 alone.
        switch (pick(0, 13)) {
            case 0:
            case 1:
                return caps();
            case 2:
                return inh();
            case 3:
                return drop();
            case 4:
                return ambient(true);
            case 5:
                return ambient(false);
            case 6:
                return {"--noamb", [](const KernelView& k) {
                            return expect_mask("ambient", k.ambient, 0, all_caps);
                        }};
            case 7:
                return iab();
            case 8: {
                const unsigned bits = chance(50) ? one_of<unsigned>({0, 1, 4, 16, 64, 0x15, 0x2f})
                                                 : static_cast<unsigned>(pick(0, 255));
                // /proc/PID/status does not show the securebits, so there is no effect to test
                // here. What they change in later steps still appears in the masks.
                return {"--secbits=" + std::to_string(bits), nullptr};
            }
            case 9:
                return chance(50) ? Step{"--keep=" + std::to_string(pick(0, 2)), nullptr}
                                  : Step{"--strict", nullptr};
            case 10:
                return {"--no-new-privs", [](const KernelView& k) {
                            return k.no_new_privs == 1 ? "" : "no-new-privs is not set";
                        }};
            case 11: {
                const unsigned uid = id();
                return {one_of<std::string>({"--uid=", "--cap-uid="}) + std::to_string(uid),
                        [uid](const KernelView& k) {
                            // Index 1 is the effective id. The real one is covered by
                            // disagreements(), which compares the report with both.
                            return k.uids[1] == uid ? "" : "euid is " + std::to_string(k.uids[1]);
                        }};
            }
            case 12: {
                const unsigned gid = id();
                return {"--gid=" + std::to_string(gid), [gid](const KernelView& k) {
                            return k.gids[1] == gid ? "" : "egid is " + std::to_string(k.gids[1]);
                        }};
            }
            default: {
                std::vector<unsigned> groups;
                for (int n = pick(0, 3); n > 0; --n) groups.push_back(id());
                std::string list;
                for (unsigned g : groups) append(list, ",", std::to_string(g));
                // Sorted only after the argument is built, so the command keeps its random order.
                // The kernel may show the groups in another order than they were given, so the
                // effect sorts its side too; "1000,0,0" is expected as 0 0 1000, duplicates kept.
                std::sort(groups.begin(), groups.end());
                return {"--groups=" + list, [groups](const KernelView& k) {
                            std::vector<unsigned> shown = k.groups;
                            std::sort(shown.begin(), shown.end());
                            return shown == groups ? "" : "groups are " + ids_text(k.groups);
                        }};
            }
        }
    }

    std::mt19937_64 random_;
};

// These follow the steps, so the report shows the state they led to. The shell expands $PPID to
// its parent, the waiting kelrun, and its output joins the report in one text that both parsers
// read.
const std::vector<std::string> report_and_status = {"--print", "--shell=/bin/sh", "-+", "-c",
                                                    "cat /proc/$PPID/status"};

// Every call starts a new process, so a prefix of the sequence begins from the same state as the
// whole. A COUNT of 0 shows the state before any step.
RunResult run_steps(const std::vector<Step>& steps, size_t count) {
    std::vector<std::string> args;
    for (size_t n = 0; n < count; ++n) args.push_back(steps[n].arg);
    return run_kelrun(concat(args, report_and_status));
}

// What is wrong with a run of the first COUNT steps that got as far as its
// hand-off: the report against the kernel, and the last step's effect.
std::string check_state(const std::vector<Step>& steps, size_t count, const RunResult& r) {
    Report report;
    KernelView kernel;
    std::string why;
    if (!parse_report(r.out, report, why)) return why + "\n" + r.out;
    if (!parse_status(r.out, kernel))
        return "the hand-off printed no status of its parent\n" + r.out;
    std::string wrong = disagreements(report, kernel);
    // Earlier effects are not tested, since a later step may rightly have undone them.
    if (count > 0 && steps[count - 1].effect) {
        const std::string effect = steps[count - 1].effect(kernel);
        if (!effect.empty()) wrong += steps[count - 1].arg + " succeeded, but " + effect + "\n";
    }
    return wrong;
}

// What is wrong with one sequence, empty when nothing is.
std::string check_sequence(const std::vector<Step>& steps) {
    const RunResult whole = run_steps(steps, steps.size());
    if (whole.status == 0) return check_state(steps, steps.size(), whole);
    if (whole.status != 1)
        return "ended with status " + std::to_string(whole.status) + ", signal " +
               std::to_string(whole.signal) + "\n" + whole.err;
    // A refused step must stop the run before "--print" is reached, so a report next to status 1
    // means that the failure came later.
    if (whole.out.find("Current:") != std::string::npos)
        return "failed after its report:\n" + whole.out + whole.err;
    if (whole.err.empty()) return "status 1 without a message\n" + whole.out;
    // The refused step: the first prefix that fails (the runs are the same
    // up to it, so every shorter one succeeds).
    size_t good = 0, bad = steps.size();
    RunResult good_run;
    bool have_good = false;
    while (bad - good > 1) {
        const size_t middle = (good + bad) / 2;
        RunResult r = run_steps(steps, middle);
        if (r.status == 0) {
            good = middle;
            good_run = r;
            have_good = true;
        } else {
            bad = middle;
        }
    }
    // Running the prefix again shows that the refusal is the one the whole run met: same message,
    // status 1. When BAD is the full length, the whole run has already shown that.
    if (bad < steps.size()) {
        const RunResult refused = run_steps(steps, bad);
        if (refused.status != 1 || refused.err != whole.err)
            return "step " + std::to_string(bad) + " (" + steps[bad - 1].arg +
                   ") was refused in the whole run, but its own run ended with status " +
                   std::to_string(refused.status) + ":\n" + refused.err;
    }
    // GOOD is still 0 when no shorter prefix was seen to succeed, so the run without steps has not
    // been made yet.
    if (!have_good) good_run = run_steps(steps, good);
    if (good_run.status != 0)
        return "the steps before the refused one end with status " +
               std::to_string(good_run.status) + "\n" + good_run.err;
    return check_state(steps, good, good_run);
}

// Base 0 lets strtoul take 0x and octal numbers as well. An unset or empty variable gives
// OTHERWISE, a text that is no number gives 0.
unsigned long environment_number(const char* name, unsigned long otherwise) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? strtoul(value, nullptr, 0) : otherwise;
}

constexpr unsigned shards = 8;

class KernelTruth : public testing::TestWithParam<unsigned> {};

TEST_P(KernelTruth, TheReportAgreesWithTheKernel) {
    KELRUN_REQUIRE_ROOT();
    // A negative number would give the generator an empty range to draw capabilities from.
    ASSERT_GE(last_cap, 0);
    const unsigned long runs = environment_number("KELRUN_TRUTH_RUNS", 100);
    const unsigned long first = environment_number("KELRUN_TRUTH_SEED", 1);
    int failures = 0;
    // Each shard takes every eighth run from its own index on, so no seed is tried twice. With 100
    // runs shard 3 takes 3, 11 and so on to 99, thirteen in all. With one run only shard 0 has
    // work. A shard stops after five failures, which keeps a general breakage from flooding the
    // log.
    for (unsigned long run = GetParam(); run < runs && failures < 5; run += shards) {
        const uint64_t seed = first + run;
        const std::vector<Step> steps = Generator(seed).sequence();
        const std::string wrong = check_sequence(steps);
        if (wrong.empty()) continue;
        std::string shown;
        for (const Step& s : steps) shown += " " + s.arg;
        ADD_FAILURE() << "seed " << seed << ":" << shown << "\n" << wrong;
        ++failures;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, KernelTruth, testing::Range(0u, shards));

}  // namespace
