#!/bin/bash
# Checks the bash completion of kelrun: first by calling the completion
# function with the words bash would hand it, against the built binary and
# against a stand-in that answers in the documented formats; then through
# real readline in an interactive bash on a pseudo-terminal.
#
# usage: check_completion.sh COMPLETION_FILE KELRUN_BINARY
# (That it offers every command of the table is checked by a test linked
# against the table.)
set -u
completion=$(realpath -- "$1")
kelrun=$(realpath -- "$2")

failures=0
skipped=()
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
skip() { printf 'SKIP: %s\n' "$*"; skipped+=("$*"); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=/dev/null
source "$completion" || { echo "cannot source $completion"; exit 1; }

# Fills COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT for LINE with the
# cursor at its end, split as bash splits it: blanks end words, and a run of
# word-break characters (BREAKS, "=:" by default) is a word of its own, so
# "--drop=cap_x" is "--drop" "=" "cap_x" and "=+" is "=" "+".  Quoted and
# backslash-escaped characters split nothing: "--caps='a=e b" is "--caps"
# "=" "'a=e b".
split_line() {
    local line=$1 breaks=${2-=:} word= kind= quote= c k i
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ -n $quote || $c == \\ ]]; then
            [[ $c == "$quote" ]] && quote=
            [[ $c == \\ ]] && { c+=${line:i+1:1}; i=$((i + 1)); }
            word+=$c
            continue
        fi
        if [[ $c == [\'\"] ]]; then
            [[ -n $word && $kind == break ]] && { COMP_WORDS+=("$word"); word=; }
            quote=$c word+=$c kind=text
            continue
        fi
        if [[ $c == " " ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            word= kind=
            continue
        fi
        if [[ -n $breaks && $breaks == *"$c"* ]]; then k=break; else k=text; fi
        if [[ -n $word && $k != "$kind" ]]; then
            COMP_WORDS+=("$word")
            word=
        fi
        word+=$c
        kind=$k
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

# Completes LINE with TOOL as the kelrun being completed and prints the
# replies sorted, one a line.  COMP_WORDBREAKS comes from the caller.
replies() {
    local tool=$1 line=$2
    split_line "$line" "$(tr -dc '=:' <<<"$COMP_WORDBREAKS")"
    COMPREPLY=()
    _kelrun "$tool" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort
}

# expect TOOL LINE REPLY...: the replies are exactly REPLY... (any order).
expect() {
    local tool=$1 line=$2
    shift 2
    local got want
    got=$(replies "$tool" "$line")
    want=$(printf '%s\n' "$@" | sed '/^$/d' | LC_ALL=C sort)
    [[ $got == "$want" ]] || fail "completing \"$line\": want [$(echo $want)], got [$(echo $got)]"
}

# expect_has TOOL LINE REPLY...: the replies include every REPLY.
expect_has() {
    local tool=$1 line=$2 reply got
    shift 2
    got=$(replies "$tool" "$line")
    for reply in "$@"; do
        grep -qxF -- "$reply" <<<"$got" || fail "completing \"$line\": no \"$reply\" among [$(echo $got)]"
    done
}

default_breaks=$' \t\n"\'><=;|&(:'
COMP_WORDBREAKS=$default_breaks

# A stand-in kelrun that answers --decode= and --modes in the formats the
# completion relies on, with unnamed bits shown as numbers; its usage text
# is the real one.  With STANDIN_OLD set it behaves like a kelrun that does
# not know those commands and prints its usage for them.
standin=$work/standin/kelrun
mkdir -p "$work/standin"
cat >"$standin" <<EOF
#!/bin/bash
real='$kelrun'
if [[ -z \${STANDIN_OLD-} && \$1 == --quiet && \$# == 2 ]]; then
    case \$2 in
        --decode=-1)
            printf '0xffffffffffffffff=cap_chown,cap_kill,cap_net_bind_service,cap_net_broadcast,cap_net_raw'
            for ((i = 5; i < 64; i++)); do printf ',%d' "\$i"; done
            printf '\n'
            exit 0 ;;
        --modes) echo 'Supported modes: MIXED NOPRIV PURE LEGACY'; exit 0 ;;
    esac
fi
case \$2 in --decode=* | --modes) exec "\$real" --quiet --help ;; esac
exec "\$real" "\$@"
EOF
chmod +x "$standin"

# Capability and mode names, from the stand-in.
expect "$standin" "kelrun --drop=cap_net_b" cap_net_bind_service cap_net_broadcast
expect "$standin" "kelrun --drop=" all cap_chown cap_kill cap_net_bind_service cap_net_broadcast cap_net_raw
expect "$standin" "kelrun --drop=cap_chown,cap_net_r" cap_chown,cap_net_raw
expect "$standin" "kelrun --addamb=a" all
expect "$standin" "kelrun --delamb=cap_kill,a"
expect "$standin" "kelrun --inh=n" none
expect "$standin" "kelrun --inh=cap_kill,cap_c" cap_kill,cap_chown
for command in --has-p= --has-i= --has-a= --has-b= --dropped= --supports= --explain=; do
    expect "$standin" "kelrun $command""cap_k" cap_kill
done
expect "$standin" "kelrun --has-p=cap_kill,cap_c"
expect "$standin" "kelrun --mode=" LEGACY MIXED NOPRIV PURE
expect "$standin" "kelrun --inmode=P" PURE
expect "$standin" "kelrun --quiet --print --mode=NO" NOPRIV
# Set texts: names after a comma, in the last clause, before its operator.
expect "$standin" "kelrun --caps=cap_k" cap_kill
expect "$standin" "kelrun --caps=a" all
expect "$standin" "kelrun --caps=" all cap_chown cap_kill cap_net_bind_service cap_net_broadcast cap_net_raw
expect "$standin" "kelrun --caps=cap_chown,cap_net_r" cap_chown,cap_net_raw
expect "$standin" "kelrun --caps=cap_kill,a"
# After an operator, its flags; once one is written, the word as it is too.
expect "$standin" "kelrun --caps=cap_kill+" cap_kill+e cap_kill+i cap_kill+p
expect "$standin" "kelrun --caps=cap_kill-" cap_kill-e cap_kill-i cap_kill-p
expect "$standin" "kelrun --caps=cap_kill=" e i p
expect "$standin" "kelrun --caps==" e i p
expect "$standin" "kelrun --caps=cap_kill=e" e ei ep
expect "$standin" "kelrun --caps=cap_kill=pie" pie
expect "$standin" "kelrun --caps=cap_kill=e+p" e+p e+pe e+pi
expect "$standin" "kelrun --caps=cap_kill=x"
expect "$standin" "kelrun --caps=cap_kill-e,cap_c"
# Quoted, readline replaces what follows the quote.
expect "$standin" "kelrun --caps='cap_kill=e cap_net_b" "cap_kill=e cap_net_bind_service" "cap_kill=e cap_net_broadcast"
expect "$standin" "kelrun --caps=\"=ep cap_kill,cap_c" "=ep cap_kill,cap_chown=" "=ep cap_kill,cap_chown+" "=ep cap_kill,cap_chown-" "=ep cap_kill,cap_chown,"
expect "$standin" "kelrun --caps='=ep cap_kill+" "=ep cap_kill+e" "=ep cap_kill+i" "=ep cap_kill+p"
expect "$standin" "kelrun --caps='cap_kill=" cap_kill=e cap_kill=i cap_kill=p
# Quoted, a single name is not the end of the text: one reply for each
# operator (and the comma) that may follow, so that readline leaves the
# quote open.  Unquoted, the name alone.
expect "$standin" "kelrun --caps='cap_k" cap_kill= cap_kill+ cap_kill- cap_kill,
expect "$standin" "kelrun --caps='=ep cap_net_r" "=ep cap_net_raw=" "=ep cap_net_raw+" "=ep cap_net_raw-" "=ep cap_net_raw,"
expect "$standin" "kelrun --caps=\"a" all= all+ all- all,
expect "$standin" "kelrun --iab='!cap_k" '!cap_kill' '!cap_kill,'
expect "$standin" "kelrun --caps=cap_kill=e\\ cap_net_r" "e\\ cap_net_raw"
# IAB entries keep their "!", "^" and "%".
expect "$standin" "kelrun --iab=cap_k" cap_kill
expect "$standin" "kelrun --iab=!cap_k" !cap_kill
expect "$standin" "kelrun --iab=cap_chown,^cap_k" cap_chown,^cap_kill
expect "$standin" "kelrun --iab=!%cap_net_r" !%cap_net_raw
expect "$standin" "kelrun --iab='!cap_chown,^cap_k" "!cap_chown,^cap_kill" "!cap_chown,^cap_kill,"
expect "$standin" "kelrun --iab=cap_kill,!" cap_kill,!cap_chown cap_kill,!cap_kill cap_kill,!cap_net_bind_service cap_kill,!cap_net_broadcast cap_kill,!cap_net_raw
expect "$standin" "kelrun --iab=nosuch"
expect "$standin" "kelrun --decode=cap_k"
# With "=" not a word-break character the reply is the whole word.
COMP_WORDBREAKS=$' \t\n"\'><;|&(:'
expect "$standin" "kelrun --drop=cap_chown,cap_net_r" --drop=cap_chown,cap_net_raw
expect "$standin" "kelrun --has-b=cap_k" --has-b=cap_kill
expect "$standin" "kelrun --dr" --drop= --dropped=
expect "$standin" "kelrun --caps=cap_k" --caps=cap_kill
expect "$standin" "kelrun --iab=^cap_k" --iab=^cap_kill
expect "$standin" "kelrun --caps='cap_kill=e cap_k" "cap_kill=e cap_kill=" "cap_kill=e cap_kill+" "cap_kill=e cap_kill-" "cap_kill=e cap_kill,"
expect "$standin" "kelrun --caps=cap_kill+" --caps=cap_kill+e --caps=cap_kill+i --caps=cap_kill+p
COMP_WORDBREAKS=$default_breaks
# A kelrun that does not answer yields nothing, without an error.
export STANDIN_OLD=1
expect "$standin" "kelrun --drop=cap_"
expect "$standin" "kelrun --mode="
unset STANDIN_OLD

# Users, groups and files come from bash itself.
root_user=$(id -un 0)
root_group=$(id -gn 0)
expect_has "$kelrun" "kelrun --user=${root_user:0:2}" "$root_user"
expect_has "$kelrun" "kelrun --groups=${root_group:0:2}" "$root_group"
expect_has "$kelrun" "kelrun --groups=0,x,${root_group:0:2}" "0,x,$root_group"
mkdir -p "$work/tree/root" "$work/tree/run"
touch "$work/tree/run.sh" "$work/tree/rest"
expect "$kelrun" "kelrun --chroot=$work/tree/r" "$work/tree/root" "$work/tree/run"
expect "$kelrun" "kelrun --shell=$work/tree/ru" "$work/tree/run" "$work/tree/run.sh"
expect "$kelrun" "kelrun --shell=$work/tree/re" "$work/tree/rest"
expect "$kelrun" "kelrun --chroot=$work/tree/re"

# The audit's severities, each one the built kelrun takes.
expect "$kelrun" "kelrun --audit-max=" critical high info low medium
expect "$kelrun" "kelrun --print --audit-max=m" medium
expect "$kelrun" "kelrun --audit-max=x"
for severity in $(replies "$kelrun" "kelrun --audit-max="); do
    refused=$("$kelrun" --quiet --audit-max="$severity" 2>&1 >/dev/null)
    [[ $refused != *"unknown severity"* ]] || fail "--audit-max= offers $severity, which kelrun refuses: $refused"
done

# Commands, from the built kelrun's own usage text.
expect "$kelrun" "kelrun --dr" --drop= --dropped=
expect "$kelrun" "kelrun --mo" --mode --mode= --modes
expect "$kelrun" "kelrun --has-no" --has-no-new-privs
expect "$kelrun" "kelrun --he" --help
expect "$kelrun" "kelrun --ver" --version
expect "$kelrun" "kelrun --gr" --groups=
expect_has "$kelrun" "kelrun -" -h -- -+ --print --dropped= --version
# Readline replaces only what follows the last "=", so "==" is offered as
# "=" and "=+" as "+".
expect "$kelrun" "kelrun =" = +
expect "$kelrun" "kelrun =+" +
COMP_WORDBREAKS=$' \t\n"\'><;|&(:'
expect "$kelrun" "kelrun =" == =+
COMP_WORDBREAKS=$default_breaks
expect "$kelrun" "kelrun --print --noe" --noenv
# After -- and -+ the words are the shell's; after == and =+ kelrun's again.
expect "$kelrun" "kelrun --print -- --noe"
expect "$kelrun" "kelrun -+ --noe"
expect "$kelrun" "kelrun == --noe" --noenv
expect "$kelrun" "kelrun =+ --noe" --noenv
expect "$kelrun" "kelrun --shell=/bin/sh =+ --quiet -+ --noe"

# Capability and mode names from the built kelrun, once it answers.
decoded=$("$kelrun" --quiet --decode=-1 2>/dev/null | head -n 1)
if [[ $decoded == 0xffffffffffffffff=* ]]; then
    want_names=$(tr ',' '\n' <<<"${decoded#*=}" | grep '^cap_' | LC_ALL=C sort)
    [[ -n $want_names ]] || fail "--decode=-1 names no capability: $decoded"
    got_names=$(replies "$kelrun" "kelrun --supports=")
    [[ $got_names == "$want_names" ]] || fail "--supports= offers [$(echo $got_names)], --decode=-1 names [$(echo $want_names)]"
    expect "$kelrun" "kelrun --drop=cap_chown,cap_net_bind" cap_chown,cap_net_bind_service
    expect "$kelrun" "kelrun --explain=cap_checkpoint_r" cap_checkpoint_restore
else
    skip "--decode=-1 of $kelrun does not print a mask: ${decoded:-nothing}"
fi
modes=$("$kelrun" --quiet --modes 2>/dev/null | head -n 1)
if [[ $modes == "Supported modes:"* ]]; then
    read -ra want_modes <<<"${modes#Supported modes:}"
    expect "$kelrun" "kelrun --mode=" "${want_modes[@]}"
    [[ ${#want_modes[@]} -gt 0 ]] || fail "--modes lists no mode"
else
    skip "--modes of $kelrun does not list modes: ${modes:-nothing}"
fi

# Through readline: an interactive bash on a pseudo-terminal types each
# line (Tab where it holds one, once at its end when it holds none) and
# then Enter.  kelrun there is a function that
# records its arguments; the completion still asks the binary on PATH.
if command -v script >/dev/null; then
    mkdir -p "$work/bin" "$work/empty"
    ln -s "$kelrun" "$work/bin/kelrun"
    cat >"$work/rc" <<EOF
PS1='\$ '
unset HISTFILE
PATH='$work/bin':\$PATH
cd '$work/empty'
source '$completion'
kelrun() { printf '%s\n' "\$*" >>'$work/typed'; }
EOF
    # The prefix must name one user only, or Tab completes nothing.
    user_prefix=${root_user%?}
    [[ $(compgen -u -- "$user_prefix" | sort -u | wc -l) -eq 1 ]] || user_prefix=$root_user
    group_prefix=${root_group%?}
    [[ $(compgen -g -- "$group_prefix" | sort -u | wc -l) -eq 1 ]] || group_prefix=$root_group
    lines=(
        "--print --noe"
        "--user=$user_prefix"
        "--groups=0,$group_prefix"
        "--chroot=$work/tree/roo"
        "--print -- --noe"
        "=+ --has-no"
        "--caps=cap_kill+"$'\t\t'
        "--audit-max=cr"
    )
    want=(
        "--print --noenv"
        "--user=$root_user"
        "--groups=0,$root_group"
        "--chroot=$work/tree/root/"
        "--print -- --noe"
        "=+ --has-no-new-privs"
        "--caps=cap_kill+"
        "--audit-max=critical"
    )
    if [[ $decoded == 0xffffffffffffffff=* ]]; then
        # Quoted, the name leaves the quote open for the operator typed
        # after it.
        lines+=("--drop=cap_chown,cap_net_bind" "--caps='cap_kill=e cap_net_bind"$'\t'"+p'"
                "--iab='!cap_chown,^cap_net_bind"$'\t'"'" "--iab=cap_chown,%cap_net_bind")
        want+=("--drop=cap_chown,cap_net_bind_service" "--caps=cap_kill=e cap_net_bind_service+p"
               "--iab=!cap_chown,^cap_net_bind_service" "--iab=cap_chown,%cap_net_bind_service")
    fi
    {
        for line in "${lines[@]}"; do
            [[ $line == *$'\t'* ]] || line+=$'\t'
            printf 'kelrun %s\n' "$line"
        done
        printf 'exit\n'
    } | TERM=${TERM:-dumb} timeout 20 script -qec "bash --noprofile --rcfile '$work/rc' -i" /dev/null >"$work/screen" 2>&1
    mapfile -t typed <"$work/typed" 2>/dev/null
    for i in "${!lines[@]}"; do
        # Tab adds a space after a finished word; "$*" keeps it.
        got=${typed[i]-}
        got=${got% }
        typing=${lines[i]}
        [[ $typing == *$'\t'* ]] || typing+=$'\t'
        [[ $got == "${want[i]}" ]] || fail "readline: \"kelrun ${typing//$'\t'/<Tab>}\" gave \"kelrun $got\", want \"kelrun ${want[i]}\""
    done
    # The second Tab lists the flags that may follow the operator.
    tr -d '\r' <"$work/screen" | grep -qE '(^| )cap_kill\+e +cap_kill\+i +cap_kill\+p( |$)' ||
        fail "readline: \"kelrun --caps=cap_kill+<Tab><Tab>\" listed no flags: $(tr -d '\r' <"$work/screen" | grep -F cap_kill+ | head -n 3)"
    [[ ${#typed[@]} -eq ${#lines[@]} ]] || fail "readline: ${#typed[@]} lines typed, want ${#lines[@]}; screen: $(tr -d '\r' <"$work/screen" | tail -n 5)"
else
    skip "no script(1) to drive an interactive bash"
fi

if ((failures > 0)); then
    echo "$failures failure(s)"
    exit 1
fi
if ((${#skipped[@]} > 0)); then
    [[ ${CI-} == true ]] && { echo "required in CI: ${skipped[*]}"; exit 1; }
    exit 77
fi
echo "all completion checks passed"
