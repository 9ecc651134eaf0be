// "--print" and "--current": every line against the state the kernel shows
// for the test process, or against what a child set up before the exec.
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "kernel_names.h"
#include "report.h"
#include "report/report_cases.h"

namespace {

// Numbers from the kernel's capability interface, kept as plain ints so that they serve as shift
// counts for bit() and as cap_value_t entries in the child.
inline constexpr int cap_kill = 5, cap_net_raw = 13;

// The form the report uses for users and groups alike: id 0 with the name "root" gives "0(root)".
std::string id_with_name(unsigned id, const std::string& name) {
    return std::to_string(id) + "(" + name + ")";
}

// Keeps the order of gids, so the caller passes them as the kernel lists them. An empty list gives
// the bare "groups=".
std::string groups_line(const std::vector<gid_t>& gids) {
    std::string line = "groups=";
    for (size_t i = 0; i < gids.size(); ++i) {
        if (i) line += ',';
        line += id_with_name(gids[i], group_name(gids[i]));
    }
    return line;
}

// The sets a root exec of kelrun starts with: permitted and effective are
// the inheritable set joined with the bounding vector.
std::string current_line(uint64_t inh, uint64_t bnd) {
    // Starts from an empty set, so only the flags raised below can appear in the text.
    cap_t set = cap_init();
    for (int c = 0; c < 64; ++c) {
        const cap_value_t cap = c;
        // With capability 5 in inh and 13 only in bnd, 5 ends up in all three flag sets and 13 in
        // effective and permitted alone.
        if ((inh | bnd) & bit(c)) {
            cap_set_flag(set, CAP_EFFECTIVE, 1, &cap, CAP_SET);
            cap_set_flag(set, CAP_PERMITTED, 1, &cap, CAP_SET);
        }
        if (inh & bit(c)) cap_set_flag(set, CAP_INHERITABLE, 1, &cap, CAP_SET);
    }
    char* text = cap_to_text(set, nullptr);
    // A null text becomes a readable mismatch, since a std::string must not be built from a null
    // pointer. The line holds its own copy, so the text can be freed right after.
    const std::string line = std::string("Current: ") + (text ? text : "(no text)");
    cap_free(text);
    cap_free(set);
    return line;
}

// Builds the IAB text from three masks: "!" marks a capability missing from the bounding vector,
// "^" an ambient one, "%" one that is only inheritable. With 5 and 13 inheritable, 5 also ambient
// and only 13 missing from bnd, the result is "Current IAB: ^cap_kill,!%cap_net_raw".
std::string iab_line(uint64_t inh, uint64_t amb, uint64_t bnd) {
    std::string line = "Current IAB: ";
    bool first = true;
    // Must end at the kernel's last capability: the bounding bits above it are zero, so a walk
    // over 64 bits would list every one of those numbers as blocked.
    for (int c = 0; c <= kernel_last_cap(); ++c) {
        const bool blocked = !(bnd & bit(c)), ambient = amb & bit(c), inheritable = inh & bit(c);
        // A capability that is merely in the bounding vector gets no entry. With a full bounding
        // vector and nothing else raised, the line is just the prefix with its trailing space.
        if (!blocked && !ambient && !inheritable) continue;
        line += first ? "" : ",";
        // "^" takes precedence over "%" because the kernel keeps the ambient set within the
        // inheritable one, so "^" already implies both. "!" is independent and can stand before
        // either.
        line += std::string(blocked ? "!" : "") +
                (ambient       ? "^"
                 : inheritable ? "%"
                               : "") +
                cap_name(c);
        first = false;
    }
    return line;
}

// Asks about capability 0 only to see whether the call is known: the answer is 0 or 1 where the
// ambient vector exists, and -1 where it does not. A lowered capability therefore still counts as
// support.
bool kernel_has_ambient() { return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, 0, 0, 0) >= 0; }

// Reads the numbers in the order of the status row. Extraction fails at the end of the text, so a
// row without numbers gives an empty list.
std::vector<gid_t> own_groups(const std::string& status) {
    std::vector<gid_t> gids;
    std::istringstream in(status_field(status, "Groups"));
    for (unsigned gid; in >> gid;) gids.push_back(gid);
    return gids;
}

// The lines of out from the first that begins with prefix, count of them.
std::vector<std::string> block(const std::string& out, const std::string& prefix, size_t count) {
    const std::vector<std::string> lines = lines_of(out);
    // rfind with position 0 can match only at the start of a line, which makes it a prefix test.
    // The end is clamped to the output, so a short report returns fewer than count lines and fails
    // the caller's comparison.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0)
            return std::vector<std::string>(lines.begin() + i,
                                            lines.begin() + std::min(lines.size(), i + count));
    // No match gives an empty list, which differs from any expectation that has lines in it.
    return {};
}

// A missing line comes back as an empty string, so comparing it with a non-empty expectation fails
// without a separate check.
std::string line_starting(const std::string& out, const std::string& prefix) {
    const std::vector<std::string> found = block(out, prefix, 1);
    return found.empty() ? "" : found[0];
}

// A macro, so that the skip leaves the test itself.
#define REQUIRE_PLAIN_ROOT()                                                                   \
    do {                                                                                       \
        KELRUN_REQUIRE_ROOT();                                                                 \
        if (prctl(PR_GET_SECUREBITS) != 0) KELRUN_SKIP("the test process has securebits set"); \
    } while (0)

TEST(StateReport, PrintShowsTheKernelsView) {
    REQUIRE_PLAIN_ROOT();
    const std::string status = self_status();
    // Permitted and effective are not read here: the exec as root computes them anew, and
    // current_line() derives them from these two masks.
    const uint64_t inh = status_mask(status, "CapInh"), bnd = status_mask(status, "CapBnd"),
                   amb = status_mask(status, "CapAmb");
    // Taken as text and placed in the expected line, so the test holds whether or not its own
    // process runs with no-new-privs.
    const std::string nnp = status_field(status, "NoNewPrivs");
    // The whole output is compared as one string, so order and line ends count too. The fixed
    // securebits lines below hold only because REQUIRE_PLAIN_ROOT skips the test when a bit is
    // set.
    std::string expected = current_line(inh, bnd) + "\n" +            //
                           "Bounding set =" + names_of(bnd) + "\n" +  //
                           "Ambient set =" + names_of(amb) + "\n" +   //
                           iab_line(inh, amb, bnd) + "\n" +           //
                           "Securebits: 00/0x0/1'b0 (no-new-privs=" + nnp + ")\n" +
                           " secure-noroot: no (unlocked)\n"
                           " secure-no-suid-fixup: no (unlocked)\n"
                           " secure-keep-caps: no (unlocked)\n";
    // Appended at this point because the line comes after keep-caps and before the uid line.
    if (kernel_has_ambient()) expected += " secure-no-ambient-raise: no (unlocked)\n";
    expected += "uid=" + id_with_name(getuid(), user_name(getuid())) +
                " euid=" + id_with_name(geteuid(), user_name(geteuid())) + "\n" +
                "gid=" + id_with_name(getgid(), group_name(getgid())) + "\n" +
                groups_line(own_groups(status)) + "\n" +
                "Guessed mode: " + cap_mode_name(CAP_MODE_LEGACY) + " (4)\n";

    const RunResult r = run_kelrun({"--print"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
}

// Raised ambient capabilities survive a root exec of a plain program, so
// kelrun must list them in both the ambient line and the IAB text.
TEST(StateReport, PrintListsAmbientCapabilities) {
    REQUIRE_PLAIN_ROOT();
    if (!kernel_has_ambient()) KELRUN_SKIP("the kernel has no ambient vector");
    const std::string status = self_status();
    // Both capabilities must be in the bounding vector, or the kernel would not let the child add
    // them to its inheritable set, nor would the root exec leave them permitted.
    const uint64_t bnd = status_mask(status, "CapBnd"), wanted = bit(cap_kill) | bit(cap_net_raw);
    if ((bnd & wanted) != wanted) KELRUN_SKIP("the bounding vector lacks cap_kill or cap_net_raw");
    // The child adds to the inheritable set it was given, so the expectation is the union and not
    // just the two capabilities.
    const uint64_t inh = status_mask(status, "CapInh") | wanted;

    RunOptions options;
    options.before_exec = [] {
        // Starting from the process's present sets leaves permitted and effective as they are when
        // cap_set_proc() writes the set back.
        cap_t set = cap_get_proc();
        const cap_value_t caps[] = {cap_kill, cap_net_raw};
        // Has to come before the ambient calls: the kernel raises an ambient capability only if it
        // is already both permitted and inheritable.
        if (!set || cap_set_flag(set, CAP_INHERITABLE, 2, caps, CAP_SET) != 0 ||
            cap_set_proc(set) != 0)
            _exit(126);
        // The reset drops ambient capabilities taken over from the test process, since the
        // expected ambient line names exactly these two. A failed step leaves with 126, which the
        // status check below reports.
        if (cap_reset_ambient() != 0 || cap_set_ambient(cap_kill, CAP_SET) != 0 ||
            cap_set_ambient(cap_net_raw, CAP_SET) != 0)
            _exit(126);
    };
    const RunResult r = run_kelrun({"--print"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    // Four lines in a row: the sets, the bounding vector, the ambient vector and the IAB text.
    EXPECT_EQ(block(r.out, "Current:", 4),
              (std::vector<std::string>{current_line(inh, bnd), "Bounding set =" + names_of(bnd),
                                        "Ambient set =cap_kill,cap_net_raw",
                                        iab_line(inh, wanted, bnd)}));
}

// One securebits value and the report it must give. The lines start with the "Securebits:" header
// and stop before the uid line, which expect_securebits_cases() adds itself.
struct SecurebitsCase {
    unsigned bits;
    bool no_new_privs;
    // The no-ambient-raise line only where the kernel has an ambient vector.
    std::vector<std::string> lines;
    // Checked both by name and by number, as the report prints the two together.
    cap_mode_t mode;
};

// The securebits block, set in the child that becomes kelrun, is the lines
// of the case and then the uid line: no line more.
void expect_securebits_cases(const std::vector<SecurebitsCase>& cases) {
    for (const SecurebitsCase& c : cases) {
        SCOPED_TRACE("securebits " + std::to_string(c.bits) +
                     (c.no_new_privs ? " with no-new-privs" : ""));
        std::vector<std::string> lines = c.lines;
        if (!kernel_has_ambient())
            std::erase_if(lines, [](const std::string& line) {
                return line.starts_with(" secure-no-ambient-raise:");
            });
        RunOptions options;
        options.before_exec = [&c] {
            if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) _exit(126);
            // Replaces the whole securebits word. The bits last through the exec except the
            // keep-caps flag, 0x10, which the kernel clears there; a case for this function can
            // set the keep-caps lock, 0x20, but could not see the flag.
            if (prctl(PR_SET_SECUREBITS, c.bits, 0, 0, 0) != 0) _exit(126);
            if (c.no_new_privs && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(126);
        };
        const RunResult r = run_kelrun({"--print"}, options);
        // ASSERT_EQ returns from this function, so the first run that fails also ends the cases
        // after it.
        ASSERT_EQ(r.status, 0) << r.err;
        // Asks for one line more than the case has. With five expected lines the sixth must be the
        // uid line; an extra securebits line would take its place and fail the comparison.
        EXPECT_EQ(block(r.out, "Securebits:", lines.size() + 1),
                  concat(lines, {line_starting(r.out, "uid=")}));
        EXPECT_EQ(line_starting(r.out, "Guessed mode:"), std::string("Guessed mode: ") +
                                                             cap_mode_name(c.mode) + " (" +
                                                             std::to_string(c.mode) + ")");
    }
}

TEST(StateReport, SecurebitsBlockAndGuessedMode) {
    REQUIRE_PLAIN_ROOT();
    // The header shows the word in octal, hexadecimal and binary, the last with its digit count:
    // 47 is 057, 0x2f and 6'b101111. Its bits 0 to 3 set the first two flags with their locks, and
    // bit 5 locks keep-caps while that flag stays off.
    expect_securebits_cases({
        {0,
         false,
         {"Securebits: 00/0x0/1'b0 (no-new-privs=0)", " secure-noroot: no (unlocked)",
          " secure-no-suid-fixup: no (unlocked)", " secure-keep-caps: no (unlocked)",
          " secure-no-ambient-raise: no (unlocked)"},
         CAP_MODE_LEGACY},
        {0,
         true,
         {"Securebits: 00/0x0/1'b0 (no-new-privs=1)", " secure-noroot: no (unlocked)",
          " secure-no-suid-fixup: no (unlocked)", " secure-keep-caps: no (unlocked)",
          " secure-no-ambient-raise: no (unlocked)"},
         CAP_MODE_LEGACY},
        {47,
         false,
         {"Securebits: 057/0x2f/6'b101111 (no-new-privs=0)", " secure-noroot: yes (locked)",
          " secure-no-suid-fixup: yes (locked)", " secure-keep-caps: no (locked)",
          " secure-no-ambient-raise: no (unlocked)"},
         CAP_MODE_MIXED},
        {SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
             SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE |
             SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED,
         true,
         {"Securebits: 0317/0xcf/8'b11001111 (no-new-privs=1)", " secure-noroot: yes (locked)",
          " secure-no-suid-fixup: yes (locked)", " secure-keep-caps: no (unlocked)",
          " secure-no-ambient-raise: yes (locked)"},
         CAP_MODE_PURE},
        {SECBIT_KEEP_CAPS_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE,
         false,
         {"Securebits: 0140/0x60/7'b1100000 (no-new-privs=0)", " secure-noroot: no (unlocked)",
          " secure-no-suid-fixup: no (unlocked)", " secure-keep-caps: no (locked)",
          " secure-no-ambient-raise: yes (unlocked)"},
         CAP_MODE_MIXED},
    });
}

// The exec flags (exec-restrict-file, exec-deny-interactive) get their two
// lines after the others whenever one of them or its lock is set; the
// lines before them read as they do without them.  A set exec flag or lock
// is no LEGACY, and neither stands in the way of PURE or NOPRIV.
TEST(StateReport, ExecSecurebitsGetTheirOwnLines) {
    REQUIRE_PLAIN_ROOT();
    // A kernel that does not know these bits refuses them in PR_SET_SECUREBITS, and the child
    // would leave with 126 before kelrun starts.
    KELRUN_REQUIRE_EXEC_SECUREBITS();
    const std::vector<std::string> classic_off = {
        " secure-noroot: no (unlocked)", " secure-no-suid-fixup: no (unlocked)",
        " secure-keep-caps: no (unlocked)", " secure-no-ambient-raise: no (unlocked)"};
    // The four lines for 0xcf, the low part of the last case, which expects PURE.
    const std::vector<std::string> pure = {
        " secure-noroot: yes (locked)", " secure-no-suid-fixup: yes (locked)",
        " secure-keep-caps: no (unlocked)", " secure-no-ambient-raise: yes (locked)"};
    // Puts the header first, then the four classic lines, then the two exec lines, seven in all.
    const auto with = [](const std::string& first, const std::vector<std::string>& classic,
                         const std::string& restrict_file, const std::string& deny_interactive) {
        return concat(concat({first}, classic),
                      {" secure-exec-restrict-file: " + restrict_file,
                       " secure-exec-deny-interactive: " + deny_interactive});
    };
    // 0x100 and 0x200 are the flag and lock of exec-restrict-file, 0x400 and 0x800 those of
    // exec-deny-interactive. So 0x300 reads "yes (locked)" on the first line only, and 0xacf,
    // which is 0xcf with both locks, reads "no (locked)" on both and stays PURE.
    expect_securebits_cases({
        {0x100, false,
         with("Securebits: 0400/0x100/9'b100000000 (no-new-privs=0)", classic_off, "yes (unlocked)",
              "no (unlocked)"),
         CAP_MODE_MIXED},
        {0x200, false,
         with("Securebits: 01000/0x200/10'b1000000000 (no-new-privs=0)", classic_off, "no (locked)",
              "no (unlocked)"),
         CAP_MODE_MIXED},
        {0x300, false,
         with("Securebits: 01400/0x300/10'b1100000000 (no-new-privs=0)", classic_off,
              "yes (locked)", "no (unlocked)"),
         CAP_MODE_MIXED},
        {0x400, false,
         with("Securebits: 02000/0x400/11'b10000000000 (no-new-privs=0)", classic_off,
              "no (unlocked)", "yes (unlocked)"),
         CAP_MODE_MIXED},
        {0x800, false,
         with("Securebits: 04000/0x800/12'b100000000000 (no-new-privs=0)", classic_off,
              "no (unlocked)", "no (locked)"),
         CAP_MODE_MIXED},
        {0xf00, false,
         with("Securebits: 07400/0xf00/12'b111100000000 (no-new-privs=0)", classic_off,
              "yes (locked)", "yes (locked)"),
         CAP_MODE_MIXED},
        {0x500, false,
         with("Securebits: 02400/0x500/11'b10100000000 (no-new-privs=0)", classic_off,
              "yes (unlocked)", "yes (unlocked)"),
         CAP_MODE_MIXED},
        {0xacf, true,
         with("Securebits: 05317/0xacf/12'b101011001111 (no-new-privs=1)", pure, "no (locked)",
              "no (locked)"),
         CAP_MODE_PURE},
    });
}

// Each securebit alone, so that every line shows its own bit and no other:
// bit 2n is the flag of line n, bit 2n+1 its lock.
TEST(StateReport, EachSecurebitAloneShowsOnItsOwnLine) {
    REQUIRE_PLAIN_ROOT();
    struct Row {
        unsigned bits;
        // Without the no-new-privs part, which is the same for every row and is added when the
        // expected lines are built.
        std::string header;
        cap_mode_t mode;
    };
    const Row rows[] = {
        {1, "Securebits: 01/0x1/1'b1", CAP_MODE_MIXED},
        {2, "Securebits: 02/0x2/2'b10", CAP_MODE_MIXED},
        {4, "Securebits: 04/0x4/3'b100", CAP_MODE_MIXED},
        {8, "Securebits: 010/0x8/4'b1000", CAP_MODE_MIXED},
        // Only the keep-caps flag may be on in the kernel's default model;
        // its lock may not.
        {16, "Securebits: 020/0x10/5'b10000", CAP_MODE_LEGACY},
        {32, "Securebits: 040/0x20/6'b100000", CAP_MODE_MIXED},
        {64, "Securebits: 0100/0x40/7'b1000000", CAP_MODE_MIXED},
        {128, "Securebits: 0200/0x80/8'b10000000", CAP_MODE_MIXED},
    };
    // The index is the line number n of the bit rule above, so the order here must follow the bit
    // order.
    const char* const names[] = {"secure-noroot", "secure-no-suid-fixup", "secure-keep-caps",
                                 "secure-no-ambient-raise"};
    const size_t shown = kernel_has_ambient() ? 4 : 3;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header);
        std::vector<std::string> expected = {row.header + " (no-new-privs=0)"};
        for (unsigned line = 0; line < shown; ++line) {
            const bool flag = row.bits == 1u << (2 * line), lock = row.bits == 2u << (2 * line);
            expected.push_back(std::string(" ") + names[line] + ": " + (flag ? "yes" : "no") +
                               " (" + (lock ? "locked" : "unlocked") + ")");
        }
        // Here kelrun sets the word itself and reports it in the same process. Set before the
        // exec, the keep-caps flag of row 16 would already be cleared by the time of the report.
        const RunResult r = run_kelrun({"--secbits=" + std::to_string(row.bits), "--print"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(block(r.out, "Securebits:", shown + 1), expected);
        EXPECT_EQ(line_starting(r.out, "Guessed mode:"), std::string("Guessed mode: ") +
                                                             cap_mode_name(row.mode) + " (" +
                                                             std::to_string(row.mode) + ")");
    }
}

// Real and effective ids only; the child sets the saved ones to 0.
struct IdsCase {
    uid_t ruid, euid;
    gid_t rgid, egid;
};

// Each id carries its own name, even where the lookups share one record.
// The effective uid stays 0 wherever the ids differ: a kelrun started with
// a non-root effective uid beside them is undumpable and without effective
// capabilities, and a sanitizer build's leak check then fails at exit.
TEST(StateReport, UserAndGroupIdsWithTheirNames) {
    REQUIRE_PLAIN_ROOT();
    // The cases need one id without a name and one with a name, so that both forms of the report
    // are covered.
    if (getpwuid(1234) || getgrgid(1234)) KELRUN_SKIP("uid or gid 1234 has a database entry here");
    if (!getpwuid(65534) || !getgrgid(65534))
        KELRUN_SKIP("uid or gid 65534 has no database entry here");
    // In the last case the effective gid differs from the real one, so a gid line that showed the
    // effective id would fail.
    const std::vector<IdsCase> cases = {
        {1234, 1234, 1234, 1234},
        {65534, 0, 0, 0},
        {65534, 0, 65534, 0},
        {1234, 0, 0, 1234},
    };
    for (const IdsCase& c : cases) {
        SCOPED_TRACE("ruid " + std::to_string(c.ruid) + " euid " + std::to_string(c.euid) +
                     " rgid " + std::to_string(c.rgid) + " egid " + std::to_string(c.egid));
        RunOptions options;
        options.before_exec = [&c] {
            // Groups go first: once the effective uid leaves 0, as in the first case, the process
            // has lost the effective capability it needs to change its group ids.
            if (setresgid(c.rgid, c.egid, 0) != 0 || setresuid(c.ruid, c.euid, 0) != 0) _exit(126);
        };
        const RunResult r = run_kelrun({"--print"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(block(r.out, "uid=", 2),
                  (std::vector<std::string>{"uid=" + id_with_name(c.ruid, user_name(c.ruid)) +
                                                " euid=" + id_with_name(c.euid, user_name(c.euid)),
                                            "gid=" + id_with_name(c.rgid, group_name(c.rgid))}));
    }
}

TEST(StateReport, EverySupplementaryGroup) {
    REQUIRE_PLAIN_ROOT();
    std::vector<gid_t> many;
    for (gid_t gid = 20000; gid < 20150; ++gid) many.push_back(gid);
    // No group at all, one group, a list out of order, and 150 ids from 20000 to 20149 that must
    // all appear on one line.
    const std::vector<std::vector<gid_t>> cases = {{}, {0}, {65534, 0, 1234}, many};
    for (const std::vector<gid_t>& gids : cases) {
        SCOPED_TRACE(std::to_string(gids.size()) + " groups");
        RunOptions options;
        options.before_exec = [&gids] {
            // Replaces the whole list, so the groups of the test process do not show up; a size of
            // 0 drops them all.
            if (setgroups(gids.size(), gids.data()) != 0) _exit(126);
        };
        const RunResult r = run_kelrun({"--print"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        // The kernel keeps the list sorted, and the report shows its order.
        std::vector<gid_t> sorted = gids;
        // {65534, 0, 1234} is expected back as 0, 1234, 65534.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(line_starting(r.out, "groups="), groups_line(sorted));
    }
}

TEST(StateReport, CurrentTwicePrintsItsLinesTwice) {
    REQUIRE_PLAIN_ROOT();
    const std::string status = self_status();
    const uint64_t inh = status_mask(status, "CapInh"), bnd = status_mask(status, "CapBnd"),
                   amb = status_mask(status, "CapAmb");
    const std::string once = current_line(inh, bnd) + "\n" + iab_line(inh, amb, bnd) + "\n";
    // Spelling out the type of the first element lets the loop's list type be deduced; the second,
    // a bare pair of strings, is then converted to it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--current"}, {"--current", "--current"}}) {
        const RunResult r = run_kelrun(args);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, args.size() == 1 ? once : once + once);
        EXPECT_EQ(r.status, 0);
    }
}

struct VectorCase {
    const char* name;
    // Stands in for the kernel's answer: negative for unsupported, 0 for lowered, positive for
    // raised. Being a plain function pointer, it accepts only lambdas that capture nothing.
    int (*probe)(cap_value_t);
    std::string expected;
};

// The walk itself, with vectors the kernel cannot show: none at all, or
// one that reaches past the named capabilities.
TEST(StateReport, ListVectorWalksUntilTheFirstUnsupported) {
    // Static, so that the lambdas below can read it without a capture and still convert to
    // function pointers.
    static const int unnamed = first_unnamed_cap();
    char* last = cap_to_name(unnamed - 1);
    // Copied before cap_free() releases the library's text.
    const std::string last_named = last;
    cap_free(last);
    const std::string numbers = std::to_string(unnamed) + "," + std::to_string(unnamed + 1) + "," +
                                std::to_string(unnamed + 2);
    // A negative answer for capability 0 gives "<unsupported>", while a supported vector with
    // nothing raised ends right after "=". In the case that stops at 3, capability 4 and up would
    // answer 1 but are not reached. The last case answers 2, which counts as raised just like 1,
    // and starts one below the first unnamed number so that a name and bare numbers meet in one
    // line.
    const std::vector<VectorCase> cases = {
        {"unsupported", [](cap_value_t) { return -1; }, "Test set = <unsupported>\n"},
        {"empty", [](cap_value_t c) { return c < unnamed ? 0 : -1; }, "Test set =\n"},
        {"one supported, raised", [](cap_value_t c) { return c < 1 ? 1 : -1; },
         "Test set =cap_chown\n"},
        {"odd bits", [](cap_value_t c) { return c < 6 ? c % 2 : -1; },
         "Test set =cap_dac_override,cap_fowner,cap_kill\n"},
        {"stops at the first negative", [](cap_value_t c) { return c == 3 ? -1 : 1; },
         "Test set =cap_chown,cap_dac_override,cap_dac_read_search\n"},
        {"unnamed numbers",
         [](cap_value_t c) { return c < unnamed + 3 ? (c >= unnamed - 1 ? 2 : 0) : -1; },
         "Test set =" + last_named + "," + numbers + "\n"},
    };
    for (const VectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // list_vector() runs inside the test process and writes to stdout, so the output is
        // captured around each call. The capture must be ended by GetCapturedStdout() before the
        // next case starts another.
        testing::internal::CaptureStdout();
        list_vector("Test", c.probe);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
}

}  // namespace
