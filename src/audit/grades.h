// How the audit grades what it finds: the severities, and for each
// capability the route it gives towards full root.
#ifndef KELRUN_AUDIT_GRADES_H
#define KELRUN_AUDIT_GRADES_H

// Ascending, so that a comparison orders them.
enum class Severity { info, low, medium, high, critical };
inline constexpr int severity_count = 5;

// "critical" ... "info".
const char* severity_name(Severity severity);
// The severity named by text; false when there is none of that name.
bool severity_from_name(const char* text, Severity* severity);
// severity, steps lower, but never below floor.
Severity lowered(Severity severity, int steps, Severity floor);

// What holding one capability exposes: its grade, the route it opens (a
// word for scripts; the manual's AUDIT section says more), and a partner
// capability that, held with it, opens a worse route (-1: none).
struct CapGrade {
    Severity severity;
    const char* route;
    int partner;
    Severity with_partner;
};

// The grade of cap; a capability the tool has no entry for is graded high,
// since nothing says what it opens.
const CapGrade& cap_grade(int cap);

// The table's own length, for the test that holds it to the explanations.
extern const int cap_grade_entries;

#endif
