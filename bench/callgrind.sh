# Sourced by the bench scripts: instructions executed by a command and by
# every image it execs into, counted with callgrind (repeatable on a noisy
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
