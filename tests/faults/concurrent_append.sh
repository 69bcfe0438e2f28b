#!/usr/bin/env bash
# Eight writers append to the same release file and the master file at once
# through the tool. Every record must come back whole: none lost, none torn,
# none interleaved with another.
set -euo pipefail
tool=$1
writers=${2:-8}
records=${3:-2000}
. "$(dirname "$0")/new_store.sh"
new_store "$tool" conc

writer() {
    local w=$1 i
    for ((i = 0; i < records; i++)); do
        # Every fourth record is a product record, which also goes to the
        # master file; the rest are fixes in the release file.
        if ((i % 4 == 0)); then
            "$tool" -a I -p conc -v "T1.0.0.$i" -t PR -n "w$w" -c "w$w-r$i" -i "w$w-r$i"
        else
            "$tool" -a I -p conc -v "T1.0.$w.$i" -t FX -n "w$w" -c "w$w-r$i" -i "w$w-r$i" \
                -d "lib/w$w-$i.so;bin/w$w" -f "$i" -r "1.0.0.0001"
        fi
    done
}
pids=()
for ((w = 0; w < writers; w++)); do writer "$w" & pids+=($!); done
for p in "${pids[@]}"; do wait "$p"; done

bel=$'\a'
# A whole record: the fixed header, known keys only, BEL after each field.
record_re="^SP=[0-9]+${bel}N=[0-9]+${bel}T=[0-9]${bel}O=[12]${bel}ST=[0-9]${bel}([A-Z]{1,2}=[^${bel}]+${bel})*\$"
bad=$(LC_ALL=C grep -c -v -E "$record_re" "$release" || true)
[ "$bad" -eq 0 ] || { echo "torn or interleaved lines in the release file: $bad"; exit 1; }
bad=$(LC_ALL=C grep -c -v -E "$record_re" "$master" || true)
[ "$bad" -eq 0 ] || { echo "torn or interleaved lines in the master file: $bad"; exit 1; }

lines=$(wc -l <"$release")
want=$((writers * records + 1))
[ "$lines" -eq "$want" ] || { echo "release file has $lines records, want $want"; exit 1; }
prs=$(( (records + 3) / 4 * writers + 1 ))
mlines=$(wc -l <"$master")
[ "$mlines" -eq "$prs" ] || { echo "master file has $mlines records, want $prs"; exit 1; }
# Each writer's records are all there, once each, in its own order.
for ((w = 0; w < writers; w++)); do
    got=$(LC_ALL=C grep -o "BI=w$w-r[0-9]*${bel}" "$release" | tr -d "$bel" | sed "s/BI=w$w-r//")
    expect=$(seq 0 $((records - 1)))
    [ "$got" = "$expect" ] || { echo "writer $w: records lost, repeated or reordered"; exit 1; }
done
# And the library reads the file back as a whole.
"$tool" -s r conc 1.0 >/dev/null
echo "concurrent appends: $((writers * records)) records intact"
