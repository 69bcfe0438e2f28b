#!/usr/bin/env bash
# Links, FIFOs and folders in place of the master file and of a release
# file: every operation that needs the file fails at once (exit 4), nothing
# is followed, nothing waits, nothing outside the store changes. Then a first
# install interrupted by a write failure after the create: no release file,
# no temporary file, and queries answer as if it never happened.
set -uo pipefail
tool=$1
base=$(mktemp -d "${TMPDIR:-/tmp}/qmxodd.XXXXXX")
trap 'rm -rf "$base"' EXIT
export QMXHIST_BASEDIR=$base/etc
mkdir "$QMXHIST_BASEDIR"
hist=$QMXHIST_BASEDIR/Veldmark/history
outside=$base/outside
fails=0
fail() {
    echo "$*" >&2
    fails=$((fails + 1))
}
# A FIFO must not make the tool wait: a hang shows as exit 124.
run() { timeout 20 "$tool" "$@" >/dev/null 2>"$base/err"; }

fresh() {
    rm -rf "$QMXHIST_BASEDIR/Veldmark"
    "$tool" -k
    "$tool" -a I -p odd -v T1.0.0.1 -t PR -n setup &&
        "$tool" -a I -p odd -v T1.0.1.1 -t FX -n setup || fail "setting up the store failed"
    printf 'not for the store\n' >"$outside"
}

plant() { # kind path
    rm -f "$2"
    case $1 in
        link) ln -s "$outside" "$2" ;;
        dangling) ln -s "$base/nowhere" "$2" ;;
        fifo) mkfifo "$2" ;;
        folder) mkdir "$2" ;;
    esac
}

expect() { # want rc what...
    local want=$1 what=$2
    shift 2
    run "$@"
    local rc=$?
    [ "$rc" -eq "$want" ] || fail "$what: exit $rc, want $want ($(head -c 200 "$base/err"))"
    # A refusal names the file in the way.
    if [ "$rc" -eq 4 ] && [ -n "${victim:-}" ] && ! grep -q -F "$hist/$victim" "$base/err"; then
        fail "$what: the message does not name $hist/$victim: $(head -c 200 "$base/err")"
    fi
}

for victim in master-0.0 odd-1.0; do
    for kind in link dangling fifo folder; do
        what="$kind as $victim"
        fresh
        plant "$kind" "$hist/$victim"
        expect 4 "$what: product install" -a I -p odd -v T1.0.0.2 -t PR -n x
        expect 4 "$what: product removal" -a U -p odd -v T1.0 -t PR -n x
        if [ "$victim" = odd-1.0 ]; then
            expect 4 "$what: fix install" -a I -p odd -v T1.0.1.2 -t FX -n x
            expect 4 "$what: fix query" -e -t FX odd T1.0.1.1
            expect 4 "$what: report" -s r odd 1.0
            # Something that is not the file is no "not installed".
            expect 4 "$what: product query" -e -t PR odd T1.0.0.1
            expect 100 "$what: latest version" -y odd
            expect 4 "$what: summary" -w
            # Facts never drop a host: exit 0, the file named inside.
            expect 0 "$what: facts" --facts
            facts=$(timeout 20 "$tool" --facts 2>/dev/null)
            [[ $facts == *"\"$hist/$victim\""* ]] || fail "$what: facts do not name $hist/$victim inside"
        else
            expect 0 "$what: fix install" -a I -p odd -v T1.0.1.2 -t FX -n x
            expect 4 "$what: report of every release" -s v odd multi
        fi
        [ "$(cat "$outside")" = "not for the store" ] || fail "$what: the file outside the store changed"
        [ -e "$base/nowhere" ] && fail "$what: a file was created where the link points"
        case $kind in
            link | dangling) [ -L "$hist/$victim" ] || fail "$what: the link was replaced" ;;
            fifo) [ -p "$hist/$victim" ] || fail "$what: the FIFO was replaced" ;;
            folder) [ -d "$hist/$victim" ] || fail "$what: the folder was replaced" ;;
        esac
    done
done

# The history folder itself replaced by a link: nothing is written through it.
victim=
fresh
mv "$hist" "$base/elsewhere"
ln -s "$base/elsewhere" "$hist"
expect 4 "linked history folder: fix install" -a I -p odd -v T1.0.1.3 -t FX -n x
expect 4 "linked history folder: product install" -a I -p new -v T1.0.0.1 -t PR -n x
[ -e "$base/elsewhere/new-1.0" ] && fail "linked history folder: a file was created through it"
grep -q "N=3" "$base/elsewhere/odd-1.0" && fail "linked history folder: a record was written through it"

victim=
# A first install whose release record cannot be written (a file-size limit
# stands in for a full disk; the master record, which is short, still fits).
fresh
big=$(head -c 900 /dev/zero | tr '\0' 'd')
big="$big;$big;$big;$big"
(trap '' XFSZ; ulimit -f 2; exec "$tool" -a I -p first -v T1.0.0.1 -t PR -n u -d "$big") 2>/dev/null
[ $? -eq 4 ] || fail "interrupted first install: not reported as failed"
[ -e "$hist/first-1.0" ] && fail "interrupted first install: a release file was left ($(stat -c %s "$hist/first-1.0") bytes)"
left=$(ls -A "$hist" | grep -v -x -e master-0.0 -e odd-1.0)
[ -z "$left" ] || fail "interrupted first install: left behind: $left"
expect 0 "interrupted first install: product query" -e -t PR first T1.0.0.1
expect 0 "interrupted first install: the retry" -a I -p first -v T1.0.0.1 -t PR -n u -d "$big"
expect 1 "interrupted first install: query after the retry" -e -t PR first T1.0.0.1

[ "$fails" -eq 0 ] && echo "odd files: every case refused cleanly"
[ "$fails" -eq 0 ]
