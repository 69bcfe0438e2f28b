#!/usr/bin/env bash
# Writers of large records killed at a random instant (SIGKILL, and SIGTERM
# every few rounds), each round followed by a small append and a query that
# must both succeed; then readers beside large writers, which must never
# fail. At the end every acknowledged record is in the file exactly once.
#
# Usage: kill_writers.sh TOOL [ROUNDS] [READER_ROUNDS]
# Prints the figures: rounds, torn tails found, unreadable states, lost or
# repeated records, reader failures. Exit 1 when any of the last three is not 0.
set -uo pipefail
tool=$1
rounds=${2:-300}
readerRounds=${3:-40}
. "$(dirname "$0")/new_store.sh"
new_store "$tool" kill

# Two lists of about 120 KB each (one argument cannot be much longer), and a
# user name near the longest value, so that the master record is long too.
item=$(head -c 990 /dev/zero | tr '\0' 'x')
list=$item
for ((i = 0; i < 120; i++)); do list+=";$item$i"; done
user=$(head -c 900 /dev/zero | tr '\0' 'u')

acked=()
torn=0
unreadable=0
for ((r = 1; r <= rounds; r++)); do
    sig=KILL
    ((r % 4 == 0)) && sig=TERM
    if ((r % 3 == 0)); then
        # A product record: master record first, then the release record.
        "$tool" -a I -p kill -v "T1.0.0.$((r + 1))" -t PR -n "$user" -i "big$r" -d "$list" -f "$list" &
    else
        "$tool" -a I -p kill -v "T1.0.1.$r" -t FX -n big -i "big$r" -d "$list" -f "$list" &
    fi
    pid=$!
    # A random instant within the writer's run (a few milliseconds).
    for ((j = RANDOM % 4000; j > 0; j--)); do :; done
    kill -s "$sig" "$pid" 2>/dev/null
    wait "$pid" && acked+=("big$r")
    for f in "$release" "$master"; do
        [ -s "$f" ] && [ "$(tail -c 1 "$f" | od -An -c | tr -d ' ')" != '\n' ] && torn=$((torn + 1))
    done
    if "$tool" -a I -p kill -v "T1.0.2.$r" -t FX -n small -i "small$r"; then
        acked+=("small$r")
    else
        echo "round $r: the small append failed" >&2
        unreadable=$((unreadable + 1))
        continue
    fi
    "$tool" -e -t FX kill "T1.0.2.$r" >/dev/null
    rc=$?
    "$tool" -s v kill multi >/dev/null
    prc=$?
    if [ "$rc" -ne 1 ] || [ "$prc" -ne 0 ]; then
        echo "round $r: query failed ($rc, $prc)" >&2
        unreadable=$((unreadable + 1))
    fi
done

# Readers beside writers of large records: no reader may fail.
readerFailures=0
failures=$base/reader-failures
: >"$failures"
writer() {
    local w=$1 i
    for ((i = 0; i < readerRounds; i++)); do
        "$tool" -a I -p kill -v "T1.0.2.$((1000 + 100 * w + i))" -t FX -n big -i "rw$w-$i" -d "$list" -f "$list" ||
            echo "writer $w: append $i failed" >&2
    done
}
reader() {
    local err=$base/reader$BASHPID rc
    while [ ! -e "$base/writers-done" ]; do
        "$tool" -e -t FX kill T1.0.2.1 >/dev/null 2>"$err"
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
bel=$'\a'
lost=0
counts=$(LC_ALL=C grep -a -o "BI=[a-z0-9-]*${bel}" "$release" | sort | uniq -c)
for id in "${acked[@]}"; do
    n=$(printf '%s\n' "$counts" | awk -v k="BI=$id$bel" '$2 == k { print $1 }')
    [ "${n:-0}" -eq 1 ] || { echo "record $id present ${n:-0} times" >&2; lost=$((lost + 1)); }
done
repeated=$(printf '%s\n' "$counts" | awk '$1 > 1' | wc -l)
"$tool" -s r kill 1.0 >/dev/null || { echo "the release does not read at the end" >&2; unreadable=$((unreadable + 1)); }
"$tool" -s v kill multi >/dev/null || { echo "the master does not read at the end" >&2; unreadable=$((unreadable + 1)); }

echo "kill test: $rounds rounds, ${#acked[@]} acknowledged records, $torn torn tails found," \
    "$unreadable unreadable states, $lost lost or repeated acknowledged records," \
    "$repeated records present twice, $readerFailures reader failures"
[ "$unreadable" -eq 0 ] && [ "$lost" -eq 0 ] && [ "$repeated" -eq 0 ] && [ "$readerFailures" -eq 0 ]
