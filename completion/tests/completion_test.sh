#!/usr/bin/env bash
# The bash completion, driven as bash drives it (COMP_WORDS, COMP_CWORD) on a
# store in a temporary folder named by QMXHIST_BASEDIR.
# Usage: completion_test.sh <qmxhist.bash> <man page source of qmxhist(1)>
script=$1 manpage=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0

source "$script"
reg=$(complete -p qmxhist) || { echo "qmxhist has no completion"; exit 1; }
[[ $reg == "complete -F _qmxhist qmxhist" ]] || { echo "unexpected: $reg"; fails=1; }

# What completing the last word gives, sorted, on one line.
comp() {
    COMP_WORDS=(qmxhist "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _qmxhist qmxhist "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

expect() {
    local want=$1
    shift
    local got
    got=$(comp "$@")
    if [[ $got != "$want" ]]; then
        printf 'qmxhist %s<TAB>: got "%s", want "%s"\n' "$*" "$got" "$want"
        fails=1
    fi
}

# The store: two products, the master file, the summary file and a leftover
# temporary file, none of which but the releases may be offered; a folder
# named like a release is no release either.
export QMXHIST_BASEDIR=$work/store
h=$QMXHIST_BASEDIR/Veldmark/history
mkdir -p "$h/junk-1.0"
touch "$h/orvell-9.0" "$h/orvell-9.1" "$h/brynd-8.1" "$h/master-0.0" "$h/Summary.ini" "$h/.Summary.ini.x1"

expect "brynd orvell" ""
expect "orvell" -p O
expect "9.0 9.1" orvell ""
expect "9.0 9.1" -e -t FX ORVELL ""
expect "T9.0 T9.1" -e -t FX orvell T
expect "t9.1" -e -t FX orvell t9.1
expect "9.0 9.1" -p orvell -v ""
expect "8.1" -p orvell brynd ""        # the positional product wins
expect "9.0 9.1" -n admin -porvell -v ""
expect "" orvell 9.0 ""                # no third positional
expect "I U" -a ""
expect "CU FX PR SE SP SS" -t ""
expect "FX" -t f
expect "f r s v" -s ""
expect "" -n ""                        # free text
expect "brynd orvell" -y ""
expect "brynd orvell" -q -j -s r ""
expect "--facts --fixed" --f
expect "" --since ""                   # a date: free text
expect "brynd orvell" --owner lib/x.so ""   # its argument is no product
expect "brynd orvell" --log --since 01/12/26 ""
expect "brynd orvell" --json ""

# Every option of the manual page is offered, and only those.
man_opts=$(sed -n '/^\.SH OPTIONS/,/^\.SH [^O]/p' "$manpage" |
    sed -nE 's/^\.BI? ((\\-)+[A-Za-z][A-Za-z-]*).*/\1/p' | sed 's/\\-/-/g' | sort | paste -sd' ')
comp_opts=$(comp - | tr ' ' '\n' | sort | paste -sd' ')
if [[ -z $man_opts || $man_opts != "$comp_opts" ]]; then
    echo "options differ: manual page: $man_opts"
    echo "                completion:  $comp_opts"
    fails=1
fi

# No store at all: nothing offered, nothing printed.
export QMXHIST_BASEDIR=$work/none
out=$(comp "" 2>&1)
[[ -z $out ]] || { echo "without a store: \"$out\""; fails=1; }

# An empty QMXHIST_BASEDIR means /etc, as in the library; nothing to check
# there but that it runs quietly.
QMXHIST_BASEDIR="" comp "" >/dev/null 2>"$work/err"
[[ -s $work/err ]] && { cat "$work/err"; fails=1; }

exit $fails
