# Sourced by the bench scripts: counting, ratios and target checks.

# instructions COMMAND...: instructions executed by a command and by every
# image it execs into, counted with callgrind (repeatable on a noisy
# machine).  A hand-off is counted across its execve: one dump before the
# exec, one for the new image.
instructions() {
    local counts
    counts=$(mktemp -d)
    valgrind --tool=callgrind --trace-children=yes --dump-before=execve \
        --callgrind-out-file="$counts/cg.%p" "$@" >/dev/null 2>&1 || true
    cat "$counts"/cg.* | awk '/^totals:/ { sum += $2 } END { print sum }'
    rm -rf "$counts"
}

# ratio A B: A / B to two places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# check WHAT CONDITION: an awk condition that must hold; a missed target is
# named on standard error and makes the script's status 1.
status=0
check() { awk "BEGIN { exit !($2) }" || { echo "missed: $1" >&2; status=1; }; }
