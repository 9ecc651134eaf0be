#!/bin/bash
# Checks that README.md says what a reader of it finds: the files of the
# build it names are where the build puts them, no figure a build produces
# is written outside the performance section (whose figures its benchmark
# scripts check), and the architecture table names toolchain files that
# exist and says which rows are not the static musl build.
#
# usage: check_readme.sh SOURCE_DIR BUILD_DIR KELRUN_BINARY
set -u
sources=$1 build=$2 kelrun=$3
readme=$sources/README.md

failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

# "build/..." as the README's own commands name it: the directory they
# configure, this build's.
mapfile -t named < <(grep -oE '(^|[^-A-Za-z0-9_])build/[A-Za-z0-9_./-]*' "$readme" |
    sed -E 's/^[^b]*build\///' | sort -u)
((${#named[@]} > 0)) || fail "README names nothing under build/"
for path in "${named[@]}"; do
    [[ -e $build/$path ]] || fail "README names build/$path, which this build does not make"
done
[[ $(realpath "$build/src/kelrun") == "$(realpath "$kelrun")" ]] ||
    fail "the binary is $kelrun, not build/src/kelrun as the README runs it"

# A size or count in bytes changes with every build and toolchain.
awk '/^## / { perf = ($0 ~ /^## Performance/) } !perf && /[0-9] bytes|[0-9] KiB/ { print FILENAME ":" FNR ": " $0 }' \
    "$readme" | while IFS= read -r line; do echo "FAIL: a build's figure outside the performance section: $line"; done |
    grep . && failures=$((failures + 1))

# The architecture table: | name | `toolchain` | `packages` | where the tests run |
rows=0
while IFS='|' read -r _ name toolchain packages _; do
    [[ $toolchain == *'.cmake`'* ]] || continue
    rows=$((rows + 1))
    file=$(sed -E 's/^[^`]*`([^`]*)`.*$/\1/' <<<"$toolchain")
    [[ -f $sources/$file ]] || fail "the architecture table names $file, which is not in the tree"
    if [[ $packages != *musl-dev* ]]; then
        grep -q 'glibc' <<<"$name" || fail "row${name}: no musl package, so it is no static build, yet it does not say glibc"
        grep -q 'glibc' "$sources/$file" || fail "$file does not describe itself as a glibc build"
    fi
done <"$readme"
((rows >= 4)) || fail "only $rows rows found in the architecture table"

((failures == 0)) || { echo "$failures failure(s)"; exit 1; }
echo "README checks passed"
