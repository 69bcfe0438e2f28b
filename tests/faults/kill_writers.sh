#!/usr/bin/env bash
# Writers killed at a random instant (SIGKILL, and SIGTERM every few rounds).
#
# Fixes: a large fix record is killed; the killed fix is queried at once and
# must read as installed exactly when its whole record, line feed included,
# is in the file (never an error); a small append follows, and the same
# query must then give the same answer.
#
# Releases: a product install and a product uninstall are killed; after
# each, -e, -q, -y, -w and --facts must all say the release is installed or
# all say it is not, an acknowledged one must have happened, and a release
# installed again starts a file of its own. A disk that fills up between the
# master file and the release file leaves the release not installed.
#
# Readers beside writers of large records must never fail, and at the end
# every acknowledged record is in the file exactly once.
#
# The small appends and the readers use fix numbers of their own: a fix of a
# later service pack with the same number supersedes the killed one.
#
# Usage: kill_writers.sh TOOL [ROUNDS] [RELEASE_ROUNDS] [READER_ROUNDS]
# (0 leaves a part out). Prints the figures; exit 1 when any answer was
# wrong or a record was lost.
set -uo pipefail
tool=$1
rounds=${2:-300}
prRounds=${3:-100}
readerRounds=${4:-30}
. "$(dirname "$0")/new_store.sh"
new_store "$tool" kill

# Two lists of about 120 KB each (one argument cannot be much longer), and a
# user name near the longest value, so that the master record is long too.
item=$(head -c 990 /dev/zero | tr '\0' 'x')
list=$item
for ((i = 0; i < 120; i++)); do list+=";$item$i"; done
user=$(head -c 900 /dev/zero | tr '\0' 'u')
bel=$'\a'

# A random instant within a writer's run (a few milliseconds; a product
# record writes two files and takes longer).
pause() { for ((j = RANDOM % ${1:-4000}; j > 0; j--)); do :; done; }
# Until the process has surely ended: what it wrote is then all there is.
gone() { while kill -0 "$1" 2>/dev/null; do sleep 0.01; done; }
torn_tail() { [ -s "$1" ] && [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" != '\n' ]; }
# The file's records: its bytes up to the last line feed.
whole() { if torn_tail "$1"; then sed '$d' "$1"; else cat "$1"; fi; }

acked=()
torn=0
wrong=0
changed=0
unreadable=0
for ((r = 1; r <= rounds; r++)); do
    sig=KILL
    ((r % 4 == 0)) && sig=TERM
    "$tool" -a I -p kill -v "T1.0.1.$r" -t FX -n big -i "big$r" -d "$list" -f "$list" &
    pid=$!
    pause
    kill -s "$sig" "$pid" 2>/dev/null
    wait "$pid" && acked+=("big$r")
    gone "$pid"
    torn_tail "$release" && torn=$((torn + 1))
    want=0
    whole "$release" | LC_ALL=C grep -a -q "BI=big$r$bel" && want=1
    "$tool" -e -t FX kill "T1.0.1.$r" >/dev/null 2>"$base/err"
    first=$?
    if [ "$first" -ne "$want" ]; then
        echo "round $r: the killed fix answers $first, the file says $want: $(cat "$base/err")" >&2
        wrong=$((wrong + 1))
    fi
    if "$tool" -a I -p kill -v "T1.0.1.$((10000 + r))" -t FX -n small -i "small$r"; then
        acked+=("small$r")
    else
        echo "round $r: the small append failed" >&2
        unreadable=$((unreadable + 1))
        continue
    fi
    "$tool" -e -t FX kill "T1.0.1.$r" >/dev/null 2>&1
    again=$?
    if [ "$again" -ne "$first" ]; then
        echo "round $r: the killed fix answered $first, after the next append $again" >&2
        changed=$((changed + 1))
    fi
    "$tool" -e -t FX kill "T1.0.1.$((10000 + r))" >/dev/null
    [ $? -eq 1 ] || { echo "round $r: the small append reads as missing" >&2; unreadable=$((unreadable + 1)); }
done

# Tails torn at each kind of place, made by hand, since a kill lands where it
# will: inside the header, inside a value, just after a BEL, and a record
# whole but for its line feed. None is a record: the fix is not installed,
# neither at once nor after the next append, which cuts the tail off.
tornRecord=$'SP=1\aN=999\aT=5\aO=1\aST=1\aUN=torn\aFD=bin/orvd\aFD=lib/libq.so\a'
for cut in 3 9 16 30 42 ${#tornRecord}; do
    LC_ALL=C printf '%s' "${tornRecord:0:cut}" >>"$release"
    "$tool" -e -t FX kill T1.0.1.999 >/dev/null 2>"$base/err"
    first=$?
    [ "$first" -eq 0 ] || { echo "a tail torn after $cut bytes answers $first: $(cat "$base/err")" >&2; wrong=$((wrong + 1)); }
    "$tool" -a I -p kill -v "T1.0.1.$((20000 + cut))" -t FX -n small -i "cut$cut" && acked+=("cut$cut") ||
        { echo "the append after a tail torn after $cut bytes failed" >&2; unreadable=$((unreadable + 1)); }
    "$tool" -e -t FX kill T1.0.1.999 >/dev/null 2>&1
    again=$?
    [ "$again" -eq "$first" ] || { echo "a tail torn after $cut bytes: $first, then $again" >&2; changed=$((changed + 1)); }
    torn_tail "$release" && { echo "the tail torn after $cut bytes stayed" >&2; unreadable=$((unreadable + 1)); }
done

# Whether release 2.0 of pk is installed, as every report must agree: 1 or
# 0 on stdout, or x (named on stderr) when a report fails or disagrees.
agree() {
    local what=$1 e q y w f out
    "$tool" -e -t PR pk T2.0 >/dev/null 2>"$base/err"
    e=$?
    q=0
    out=$("$tool" -q 2>>"$base/err") || e=err
    grep -q -x 'pk  2\.0 I' <<<"$out" && q=1
    out=$("$tool" -y pk 2>>"$base/err") || e=err
    case "$out" in "pk T2.0."*) y=1 ;; "pk T1.0.0.1 ") y=0 ;; *) y="'$out'" ;; esac
    w=0
    "$tool" -w 2>>"$base/err" || e=err
    grep -q '^Version=T2\.0\.' "$hist/Summary.ini" && w=1
    f=0
    out=$("$tool" --facts 2>>"$base/err") || e=err
    [[ $out == *'"latest":"2.0"'* ]] && f=1
    if [ "$e" != 0 ] && [ "$e" != 1 ] || [ "$q$y$w$f" != "$e$e$e$e" ]; then
        echo "$what: -e $e, -q $q, -y $y, -w $w, --facts $f: $(cat "$base/err")" >&2
        echo x
        return
    fi
    echo "$e"
}
pkRelease=$hist/pk-2.0
disagreed=0
prLost=0
stale=0
installsCut=0
uninstallsDone=0
if ((prRounds > 0)); then
    "$tool" -a I -p pk -v T1.0.0.1 -t PR -n setup || exit 1

    # A disk that fills up after the master record: the release record (its
    # lists make it long) does not fit, the master's record is taken back.
    masterBefore=$(sha256sum <"$master")
    (trap '' XFSZ; ulimit -f 64; exec "$tool" -a I -p pk -v T2.0.0.999 -t PR -n setup -d "$list" -f "$list") 2>/dev/null
    fullRc=$?
    fullState=$(agree "full disk")
    [ "$fullRc" -eq 4 ] && [ "$fullState" = 0 ] && [ "$(sha256sum <"$master")" = "$masterBefore" ] ||
        { echo "full disk: exit $fullRc, installed $fullState, master changed or not" >&2; disagreed=$((disagreed + 1)); }

    for ((r = 1; r <= prRounds; r++)); do
        "$tool" -a I -p pk -v "T2.0.0.$r" -t PR -n "$user" -d "$list" -f "$list" 2>/dev/null &
        pid=$!
        pause 16000
        kill -s KILL "$pid" 2>/dev/null
        wait "$pid" && ack=1 || ack=0
        gone "$pid"
        state=$(agree "round $r, killed install")
        [ "$state" = x ] && disagreed=$((disagreed + 1))
        [ "$ack" = 1 ] && [ "$state" != 1 ] && { echo "round $r: acknowledged install lost" >&2; prLost=$((prLost + 1)); }
        if [ "$state" = 1 ]; then
            # A file of its own: only this install's record.
            n=$(whole "$pkRelease" | wc -l)
            [ "$n" -eq 1 ] || { echo "round $r: the new release file holds $n records" >&2; stale=$((stale + 1)); }
        else
            installsCut=$((installsCut + 1))
            "$tool" -a I -p pk -v "T2.0.0.$r" -t PR -n setup || { echo "round $r: install failed" >&2; prLost=$((prLost + 1)); }
        fi
        "$tool" -a I -p pk -v "T2.0.1.$r" -t FX -n setup || echo "round $r: fix append failed" >&2
        "$tool" -a U -p pk -v T2.0 -t PR -n "$user" 2>/dev/null &
        pid=$!
        pause
        kill -s KILL "$pid" 2>/dev/null
        wait "$pid" && ack=1 || ack=0
        gone "$pid"
        state=$(agree "round $r, killed uninstall")
        [ "$state" = x ] && disagreed=$((disagreed + 1))
        [ "$ack" = 1 ] && [ "$state" != 0 ] && { echo "round $r: acknowledged uninstall lost" >&2; prLost=$((prLost + 1)); }
        if [ "$state" != 0 ]; then
            "$tool" -a U -p pk -v T2.0 -t PR -n setup || { echo "round $r: uninstall failed" >&2; prLost=$((prLost + 1)); }
        else
            uninstallsDone=$((uninstallsDone + 1))
        fi
    done
fi

# Readers beside writers of large records: no reader may fail.
readerFailures=0
failures=$base/reader-failures
: >"$failures"
"$tool" -a I -p kill -v T1.0.1.30000 -t FX -n small -i read || exit 1
acked+=(read)
writer() {
    local w=$1 i
    for ((i = 0; i < readerRounds; i++)); do
        "$tool" -a I -p kill -v "T1.0.1.$((30001 + 100 * w + i))" -t FX -n big -i "rw$w-$i" -d "$list" -f "$list" ||
            echo "writer $w: append $i failed" >&2
    done
}
reader() {
    local err=$base/reader$BASHPID rc
    while [ ! -e "$base/writers-done" ]; do
        "$tool" -e -t FX kill T1.0.1.30000 >/dev/null 2>"$err"
        rc=$?
        [ "$rc" -eq 1 ] || echo "fix query: exit $rc $(cat "$err")" >>"$failures"
        "$tool" -s v kill multi >/dev/null 2>"$err" ||
            echo "report: $(cat "$err")" >>"$failures"
    done
}
reader &
r1=$!
reader &
r2=$!
writer 0 &
w0=$!
writer 1 &
w1=$!
wait "$w0" "$w1"
touch "$base/writers-done"
wait "$r1" "$r2"
readerFailures=$(wc -l <"$failures")
[ "$readerFailures" -eq 0 ] || sort "$failures" | uniq -c | head >&2
for w in 0 1; do
    for ((i = 0; i < readerRounds; i++)); do acked+=("rw$w-$i"); done
done

# Every acknowledged record is there exactly once; nothing is there twice.
lost=0
counts=$(LC_ALL=C grep -a -o "BI=[a-z0-9-]*${bel}" "$release" | sort | uniq -c)
for id in "${acked[@]}"; do
    n=$(printf '%s\n' "$counts" | awk -v k="BI=$id$bel" '$2 == k { print $1 }')
    [ "${n:-0}" -eq 1 ] || { echo "record $id present ${n:-0} times" >&2; lost=$((lost + 1)); }
done
repeated=$(printf '%s\n' "$counts" | awk '$1 > 1' | wc -l)
"$tool" -s r kill 1.0 >/dev/null || { echo "the release does not read at the end" >&2; unreadable=$((unreadable + 1)); }
"$tool" -s v kill multi >/dev/null || { echo "the master does not read at the end" >&2; unreadable=$((unreadable + 1)); }

echo "fix kills: $rounds rounds and 6 tails torn by hand, $torn torn tails found after a kill, $wrong wrong answers right after a kill," \
    "$changed answers changed by the next append, $unreadable failed appends or queries"
echo "release kills: $prRounds installs ($installsCut cut short) and $prRounds uninstalls" \
    "($uninstallsDone done) killed, $disagreed states the reports disagreed on (full disk included)," \
    "$prLost acknowledged changes lost, $stale new files holding old records"
echo "records: ${#acked[@]} acknowledged, $lost lost or repeated, $repeated present twice," \
    "$readerFailures reader failures"
[ "$wrong" -eq 0 ] && [ "$changed" -eq 0 ] && [ "$unreadable" -eq 0 ] && [ "$disagreed" -eq 0 ] &&
    [ "$prLost" -eq 0 ] && [ "$stale" -eq 0 ] && [ "$lost" -eq 0 ] && [ "$repeated" -eq 0 ] &&
    [ "$readerFailures" -eq 0 ]
