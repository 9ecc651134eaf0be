# Sourced by the bench scripts: what they need, counting, ratios and target
# checks.

# need_builds BUILD...: each build's kelrun is there.
need_builds() {
    local build
    for build; do
        [ -x "$build/src/kelrun" ] || { echo "build $build/src/kelrun first" >&2; exit 1; }
    done
}

# need_tools TOOL...: each is on PATH.
need_tools() {
    local tool
    for tool; do
        command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
    done
}

# instructions COMMAND...: instructions executed by a command and by every
# image it execs into, counted with callgrind (repeatable on a noisy
# machine).  A hand-off is counted across its execve: one dump before the
# exec, one for the new image.
# The part before the exec is found by the execve symbol: a static binary
# must keep it (strip --keep-symbol=execve, as strip_counted does).  A part
# callgrind could not write (a new image that runs as another user cannot
# open the file the first one made as root) is named as a miss, never
# counted as nothing.
instructions() {
    local counts
    counts=$(mktemp -d)
    valgrind --tool=callgrind --trace-children=yes --dump-before=execve \
        --callgrind-out-file="$counts/cg.%p" "$@" >/dev/null 2>"$counts/log" || true
    if grep -q "can not open" "$counts/log"; then
        echo "missed: a part of the count of $* could not be written" >&2
        status=1
    fi
    cat "$counts"/cg.* | awk '/^totals:/ { sum += $2 } END { printf "%.0f\n", sum }'
    rm -rf "$counts"
}

# strip_counted IN OUT: IN stripped for counting, with the one symbol the
# count of a hand-off needs (its execve).
strip_counted() { strip --keep-symbol=execve -o "$2" "$1"; }

# ratio A B: A / B to two places, three below a tenth.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { r = a / b; printf r < 0.1 ? "%.3f" : "%.2f", r }'; }

# check WHAT CONDITION: an awk condition that must hold; a missed target is
# named on standard error and makes the script's status 1.
status=0
check() { awk "BEGIN { exit !($2) }" || { echo "missed: $1" >&2; status=1; }; }

# margin VALUE LIMIT: how far VALUE stays under LIMIT, as a share of it.
margin() {
    awk -v v="$1" -v l="$2" 'BEGIN { m = 100 * (l - v) / l;
        printf "%.1f%% %s the target", m < 0 ? -m : m, m < 0 ? "over" : "under" }'
}

# build_floor COMPILER OUT [FLAG...]: bench/floor.c, the hand-written program
# that prints the same bytes as "kelrun --print" with the fewest system
# calls, built with the C library of the build under test.
build_floor() {
    local compiler=$1 out=$2
    shift 2
    "$compiler" -O2 "$@" -o "$out" bench/floor.c
}

# same_bytes WHAT COMMAND-A -- COMMAND-B: the two commands print the same
# bytes; a ratio to the floor means nothing otherwise.
same_bytes() {
    local what=$1 a=() b=()
    shift
    while [ "$1" != -- ]; do a+=("$1"); shift; done
    shift
    b=("$@")
    cmp -s <("${a[@]}" 2>&1) <("${b[@]}" 2>&1) || { echo "missed: $what print different bytes" >&2; status=1; }
}

# install_as DIR PROGRAM: a copy of PROGRAM as DIR/kelrun.  Every program
# compared runs from a path of the same length: the C library's start-up
# walks argv[0], so a longer path alone costs instructions.
install_as() {
    mkdir -p "$1"
    cp "$2" "$1/kelrun"
    echo "$1/kelrun"
}

# instructions_alone COMMAND...: instructions of COMMAND up to its exit or
# its execve, not of an image it execs.  The count goes to a file every
# user may write, in a directory that is not sticky, since the command may
# give up root before callgrind writes it; and to the same path under
# $count_root too, for a command that changes its root directory first;
# run under the command count_env holds (env -i VARIABLES...), if any.
count_root=""
count_env=()
instructions_alone() {
    local dir out
    dir=$(mktemp -d)
    chmod 0755 "$dir"
    out=$dir/cg.out
    install -m 0666 /dev/null "$out"
    if [ -n "$count_root" ]; then
        mkdir -p "$count_root$dir"
        install -m 0666 /dev/null "$count_root$out"
    fi
    ${count_env[@]+"${count_env[@]}"} valgrind --tool=callgrind --callgrind-out-file="$out" "$@" \
        >/dev/null 2>&1 || true
    cat "$out" ${count_root:+"$count_root$out"} | awk '/^totals:/ { sum += $2 } END { printf "%.0f\n", sum }'
    rm -rf "$dir" ${count_root:+"$count_root$dir"}
}

# instructions_until_exec COMMAND...: instructions of COMMAND up to its
# execve, for a command that gives up root before it: the part is dumped
# by the image that runs as the new user, into a directory every user may
# write, and the image it execs into is not run under callgrind at all
# (it could not open the file the first image made as root).
instructions_until_exec() {
    local counts
    counts=$(mktemp -d)
    chmod 0777 "$counts"
    valgrind --tool=callgrind --dump-before=execve \
        --callgrind-out-file="$counts/cg" "$@" >/dev/null 2>&1 || true
    [ -s "$counts/cg.1" ] || { echo "missed: $* was counted without its execve" >&2; status=1; }
    cat "$counts"/cg* | awk '/^totals:/ { sum += $2 } END { printf "%.0f\n", sum }'
    rm -rf "$counts"
}
