#!/bin/bash
# Checks the manual page: that it formats without a single warning, and that
# it says what the program does (every command of the usage text described,
# its messages as the sources print them, every reason a refusal can give
# and no other, its capability and mode names as the built binary has them).
#
# usage: check_manpage.sh lint|commands|messages|reasons|names PAGE KELRUN SOURCE_DIR
# Exit status 0 passed, 1 failed, 77 skipped (a failure when CI=true).
set -u
export LC_ALL=C.UTF-8
check=$1
page=$2
kelrun=$3
sources=$4

failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
skip() {
    printf 'SKIP: %s\n' "$*"
    [[ ${CI-} == true ]] && { echo "required in CI"; exit 1; }
    exit 77
}
finish() {
    ((failures == 0)) || { echo "$failures failure(s)"; exit 1; }
    echo "passed: $check"
    exit 0
}

# Turns the roff escapes this page uses into the characters they print.
plain() {
    sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\(lq/"/g' -e 's/\\(rq/"/g' \
        -e 's/\\&//g' -e 's/\\f[BIRP]//g' -e 's/\\e/\\/g'
}

# The tag lines (the line after .TP) of section NAME.
section_tags() {
    awk -v name="$1" '
        /^\.SH / { inside = ($0 == ".SH " name || $0 == ".SH \"" name "\"") }
        inside && after_tp && !/^\.PD/ { print; after_tp = 0; next }
        { after_tp = ($0 ~ /^\.TP/) }
    ' "$page"
}

case $check in
lint)
    command -v groff >/dev/null || skip "groff is not installed (package groff-base)"
    out=$(groff -ww -z -man "$page" 2>&1) || fail "groff exits $?"
    [[ -z $out ]] || fail "groff -ww warns: $out"
    if command -v mandoc >/dev/null; then
        out=$(mandoc -T lint "$page" 2>&1) || fail "mandoc -T lint exits $?"
        [[ -z $out ]] || fail "mandoc -T lint warns: $out"
    else
        fail_later="mandoc is not installed (package mandoc)"
    fi
    # The page as man shows it: every line, examples included, must fit in
    # the 80 columns it is formatted for.
    if command -v man >/dev/null; then
        rendered=$(MANWIDTH=80 man -l "$page" 2>&1 | col -bx) || fail "man -l fails"
        grep -q '^KELRUN(1)' <<<"$rendered" || fail "man -l shows no KELRUN(1) header: $(head -n 3 <<<"$rendered")"
        # Characters, not bytes: the page is shown with typographic quotes.
        while IFS= read -r line; do
            ((${#line} <= 80)) || fail "wider than 80 columns: $line"
        done <<<"$rendered"
    else
        fail_later="${fail_later:+$fail_later; }man is not installed (package man-db)"
    fi
    ((failures == 0)) && [[ -n ${fail_later-} ]] && skip "$fail_later"
    finish
    ;;

commands)
    # (The table itself is compared with COMMANDS by a test linked against it.)
    # Every keyword of the usage text is described: as a command, or, for
    # --help and -h, in DESCRIPTION.
    usage=$("$kelrun" --quiet --help 2>/dev/null)
    [[ $usage == usage:* ]] || fail "no usage text from $kelrun --quiet --help"
    all_tags=$(section_tags COMMANDS | plain | awk '{ print $2 }')
    description=$(awk '/^\.SH DESCRIPTION/ { inside = 1; next } /^\.SH/ { inside = 0 } inside' "$page" | plain)
    while read -r first second _; do
        for word in "$first" "$second"; do
            [[ $word == --*=* ]] && word=${word%%=*}=
            keyword=${word%,}
            case $keyword in
                --help | -h)
                    grep -qE -- "(^|[^-])$keyword( |$|,)" <<<"$description" || fail "DESCRIPTION does not mention $keyword"
                    ;;
                *)
                    grep -qxF -- "$keyword" <<<"$all_tags" || fail "usage keyword $keyword is not described in COMMANDS"
                    ;;
            esac
            [[ $word == *, ]] || break
        done
    done < <(grep '^  [^ ]' <<<"$usage")
    finish
    ;;

messages)
    # Every message of DIAGNOSTICS appears as a literal in the sources, so
    # that the page quotes what the program prints.  "raise" and "clear"
    # are the two values of one "%s" in the ambient messages.
    all_sources=$(cat "$sources"/src/*/*.cpp "$sources"/src/*/*.h)
    count=0
    while IFS= read -r tag; do
        message=$(sed -e 's/^\.BR\? //' -e 's/" " (\\fIperror\\fP)"$//' -e 's/^"//' -e 's/"$//' <<<"$tag" | plain)
        literal=$(sed -e 's/"/\\"/g' -e 's/ \(raise\|clear\) ambient/ %s ambient/' <<<"$message")
        count=$((count + 1))
        grep -qF -- "\"$literal" <<<"$all_sources" && continue
        fail "no message \"$message\" in the sources"
    done < <(section_tags DIAGNOSTICS)
    ((count >= 40)) || fail "only $count messages found in DIAGNOSTICS"
    finish
    ;;

reasons)
    # The reasons a refusal can give (the diagnoses, the hand-off's exec
    # reasons, the library's faults told in words) and the tags of
    # DIAGNOSTICS' Reasons are the same texts: each reason is a tag, or
    # shown in the text with its %s filled in (as "; did you mean
    # cap_net_raw?"); each tag is a reason; none is described twice.
    command -v perl >/dev/null || skip "perl is not installed"
    code=$(perl "$(dirname "$0")/reason_texts.pl" \
        "$sources"/src/reasons/diagnoses.cpp "$sources"/src/trace/trace.cpp \
        told:"$sources"/src/caplib/told.cpp | sort -u)
    (($(wc -l <<<"$code") >= 40)) || fail "only $(wc -l <<<"$code") reasons found in the sources: $code"
    subsection=$(awk '/^\.S[HS] / { inside = ($0 == ".SS Reasons") } inside' "$page")
    tags=$(awk '/^\.TP/ { after_tp = 1; next } after_tp && !/^\.PD/ { print; after_tp = 0 }' <<<"$subsection" |
        sed -e 's/^\.BR\? //' -e 's/^"//' -e 's/"$//' | plain)
    text=$(grep -v '^\.\(TP\|PD\|PP\|RS\|RE\)' <<<"$subsection" | sed -e 's/^\.[A-Z]* //' -e 's/" "//g' -e 's/"//g' |
        plain | tr '\n' ' ')
    while IFS= read -r reason; do
        grep -qxF -- "$reason" <<<"$tags" && continue
        shown=$(perl -e 'my $r = quotemeta shift; $r =~ s/\\%s/\\S.*?/g; print $r' -- "$reason")
        grep -qP -- "$shown" <<<"$text" && continue
        fail "reason \"$reason\" is not in DIAGNOSTICS' Reasons"
    done <<<"$code"
    while IFS= read -r tag; do
        grep -qxF -- "$tag" <<<"$code" || fail "Reasons lists \"$tag\", which no source gives"
    done <<<"$tags"
    while IFS= read -r tag; do
        fail "Reasons describes \"$tag\" more than once"
    done < <(sort <<<"$tags" | uniq -d)
    finish
    ;;

names)
    # CAPABILITY NAMES lists, in order, the names --decode=-1 prints, and
    # MODES the modes of --modes.
    decoded=$("$kelrun" --quiet --decode=-1 2>/dev/null | head -n 1)
    modes=$("$kelrun" --quiet --modes 2>/dev/null | head -n 1)
    [[ $decoded == 0x*=* ]] || skip "--decode=-1 of $kelrun prints no mask: ${decoded:-nothing}"
    [[ $modes == "Supported modes:"* ]] || skip "--modes of $kelrun lists no modes: ${modes:-nothing}"
    want=$(tr ',' '\n' <<<"${decoded#*=}" | grep '^cap_')
    got=$(awk '/^\.SH "?CAPABILITY NAMES"?$/ { inside = 1; next } /^\.SH/ { inside = 0 }
               inside && /^\.B cap_/ { print $2 }' "$page")
    [[ $got == "$want" ]] || fail "CAPABILITY NAMES differ from --decode=-1:
$(diff <(echo "$want") <(echo "$got"))"
    # Each name is followed by its number, which is its bit in the mask.
    numbers=$(awk '/^\.SH "?CAPABILITY NAMES"?$/ { inside = 1; next } /^\.SH/ { inside = 0 }
                   inside && after_name { sub(/[.,]$/, ""); print; after_name = 0; next }
                   inside && /^\.B cap_/ { after_name = 1 }' "$page")
    [[ $numbers == "$(seq 0 $(($(wc -l <<<"$want") - 1)))" ]] || fail "CAPABILITY NAMES numbers are not 0, 1, 2, ... in order"
    want_modes=$(tr ' ' '\n' <<<"${modes#Supported modes:}" | sed '/^$/d' | sort)
    got_modes=$(section_tags MODES | awk '{ print $2 }' | sort)
    [[ $got_modes == "$want_modes" ]] || fail "MODES describe [$(echo $got_modes)], --modes lists [$(echo $want_modes)]"
    finish
    ;;

*)
    echo "unknown check $check"
    exit 2
    ;;
esac
