#!/bin/bash
# Checks that the static kelrun is what it claims to be: no program
# interpreter and no dynamic section (nothing is loaded at run time), no
# symbol of a C++ run-time library (operator new and delete, __cxa_*, a
# personality routine, unwinding, std::) and no constructor of its own run
# before main (the one .init_array entry is the C start files' own).
#
# usage: check_runtime.sh NM READELF KELRUN
set -u
nm=$1 readelf=$2 kelrun=$3

failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

headers=$("$readelf" --program-headers --wide "$kelrun") || { echo "FAIL: $readelf cannot read $kelrun"; exit 1; }
grep -q INTERP <<<"$headers" && fail "has a program interpreter"
grep -q DYNAMIC <<<"$headers" && fail "has a dynamic section"

runtime=$("$nm" "$kelrun" | grep -E ' (_Zn[wa]|_Zd[la]|__cxa_|__gxx_personality|_Unwind_|_ZSt|_ZNSt|_ZTV|_ZTI)')
[[ -z $runtime ]] || fail "C++ run-time symbols: $(tr '\n' ' ' <<<"$runtime")"

# Each .init_array entry is one pointer of the ELF class: 4 or 8 bytes.
class=$("$readelf" --file-header "$kelrun" | awk '$1 == "Class:" { print $2 }')
case $class in
ELF32) entry=4 ;;
ELF64) entry=8 ;;
*) fail "unknown ELF class '$class'"; entry=8 ;;
esac
size=$("$readelf" --section-headers --wide "$kelrun" |
    awk '{ for (i = 1; i < NF; i++) if ($i == ".init_array") print $(i + 4) }')
init=$((16#${size:-0}))
((init <= entry)) || fail ".init_array holds $((init / entry)) entries: a static constructor"

((failures == 0)) || { echo "$failures failure(s)"; exit 1; }
echo "static binary checks passed"
