#!/bin/bash
# Checks that installing puts the binary, the manual page, the bash
# completion and the licence where the configured directories say, under a
# staging DESTDIR and a prefix of its own, and that the installed page is the
# one the build wrote and the completion and licence the ones in the tree.
#
# usage: check_install.sh CMAKE BUILD_DIR SOURCE_DIR BINDIR MANDIR DATADIR DOCDIR
set -u
cmake=$1 build=$2 sources=$3 bindir=$4 mandir=$5 datadir=$6 docdir=$7

failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/opt/kelrun-staged

DESTDIR=$stage "$cmake" --install "$build" --prefix "$prefix" >"$stage.log" 2>&1 ||
    { cat "$stage.log"; rm -f "$stage.log"; echo "FAIL: cmake --install exits non-zero"; exit 1; }
rm -f "$stage.log"

# A relative directory lies under the prefix, an absolute one stands alone;
# both under DESTDIR.
place() { if [[ $1 == /* ]]; then echo "$stage$1"; else echo "$stage$prefix/$1"; fi; }
binary=$(place "$bindir")/kelrun
page=$(place "$mandir")/man1/kelrun.1
completion=$(place "$datadir")/bash-completion/completions/kelrun
copyright=$(place "$docdir")/copyright

[[ -x $binary ]] || fail "no executable ${binary#"$stage"}"
cmp -s "$page" "$build/doc/kelrun.1" || fail "${page#"$stage"} is missing or not the built doc/kelrun.1"
cmp -s "$completion" "$build/doc/kelrun.bash-completion" ||
    fail "${completion#"$stage"} is missing or not the built doc/kelrun.bash-completion"
cmp -s "$copyright" "$sources/License" || fail "${copyright#"$stage"} is missing or not License"
# Nothing else is written under DESTDIR.
stray=$(find "$stage" -type f ! -path "$binary" ! -path "$page" ! -path "$completion" ! -path "$copyright")
[[ -z $stray ]] || fail "installed besides the four files: $stray"
# The installed binary runs, and the installed completion loads in a bash
# of its own and registers itself for kelrun.
decoded=$("$binary" --decode=3) || fail "the installed kelrun does not run"
[[ $decoded == "0x0000000000000003=cap_chown,cap_dac_override" ]] || fail "the installed kelrun decodes 3 as: $decoded"
# --license names the copy installed beside the binary, under the prefix it
# was installed with; a binary copied away on its own names no file that is
# not there.
licence_line() { "$1" --license | sed -n 2p; }
named=$(licence_line "$binary")
[[ $named == *"installed as $copyright." ]] || fail "the installed kelrun's --license: $named; want it to name $copyright"
mkdir "$stage/alone" && cp "$binary" "$stage/alone/kelrun"
named=$(licence_line "$stage/alone/kelrun")
case $named in
    *"installed as "*.) named=${named##*installed as }; named=${named%.}
        [[ -f $named ]] || fail "a copy of kelrun on its own names $named, which is not there" ;;
    *"no copy is installed with this binary).") ;;
    *) fail "a copy of kelrun on its own: --license says $named" ;;
esac
registered=$(bash --norc --noprofile -c "source '$completion' && complete -p kelrun" 2>&1)
[[ $registered == "complete -F _kelrun kelrun" ]] || fail "installed completion registers: $registered"

((failures == 0)) || { echo "$failures failure(s)"; exit 1; }
echo "install checks passed"
