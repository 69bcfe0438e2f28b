#!/usr/bin/env bash
# Times the qmxhist tool in one run, as medians of wall-clock time:
#  - the existence test (-e) on releases of 50,000 records of three shapes,
#    each beside grep -c over the same file (what reading the file costs),
#    and dpkg-query on a package database of the same size;
#  - the report on every release of a product with 8,000 releases;
#  - open + select (-s r, mode 0; -s v, mode 1; -s f, mode 2) per record at
#    1k, 10k and 100k records, the start-up of a one-record release taken off;
#  - the peak memory of the reading actions on a 100 MB history of one-byte
#    component values, and of open + select on each shaped history, beside
#    the size of the files they read.
#
# Usage: bench/tool_bench.sh [path/to/qmxhist] [records]
# Build the tool without sanitizers first:
#   cmake --preset release && cmake --build --preset release --target qmxhist
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build/release/tool/qmxhist}")
count=${2:-50000}
[ -x "$tool" ] || { echo "no tool at $tool (build it first)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine missing: run scripts/deps.sh" >&2; exit 1; }

work=$(mktemp -d /tmp/qmxhist-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export QMXHIST_BASEDIR="$work/etc"
hist="$QMXHIST_BASEDIR/Veldmark/history"
mkdir -p "$QMXHIST_BASEDIR"
"$tool" -k

# history NAME RECORDS [SHAPE]: release NAME 9.0. The product record, then
# fixes; every seventh record removes the fix installed just before it, and
# every thousandth starts a service-pack group of ten fixes. Fixes installed
# at a record number one past a multiple of seven are never removed; the one
# nearest the middle is written to NAME.fix as its version. Shapes:
#   steady  as above (the default);
#   packs   a group every 200 records, each pack numbering its fixes from 1
#           (a fix hides an earlier one of its number, so the fix asked for
#           is the last one never removed);
#   lists   every fix names 20 components, 4 faults and 2 required fixes.
# Written directly: runs of the tool would measure process start-up, not the
# store.
history() {
  local every=1000 restart=0 items=2
  case "${3:-steady}" in
    packs) every=200 restart=1 ;;
    lists) items=20 ;;
  esac
  awk -v n="$2" -v every="$every" -v restart="$restart" -v items="$items" \
      -v fixfile="$work/$1.fix" 'BEGIN {
    printf "SP=0\aN=7\aT=1\aO=1\aST=1\aUN=admin\aTL=/opt/orvell\aD=16/02/06\aT=11:19\a\n"
    lines = 1; fix = 0; sp = 0; asked = 0
    while (lines < n) {
      if ((lines + 1) % every == 0 && lines + 12 <= n) {
        sp++
        if (restart) fix = 0
        printf "SP=%d\aN=0\aT=3\aO=1\aST=1\aUN=admin\aD=16/02/06\aT=11:19\a\n", sp
        for (k = 0; k < 10; k++) {
          fix++
          printf "SP=%d\aN=%d\aT=5\aO=1\aST=1\aUN=ops\aD=16/02/06\aT=11:20\aFD=lib/libq%d.so\aFF=Q%d\a\n", sp, fix, fix % 97, fix
        }
        printf "SP=%d\aN=0\aT=4\aO=1\aST=1\aUN=admin\aD=16/02/06\aT=11:19\a\n", sp
        lines += 12
        continue
      }
      lines++
      if (lines % 7 == 0 && fix > 0) {
        printf "SP=%d\aN=%d\aT=5\aO=2\aST=1\aUN=ops\aD=17/02/06\aT=09:00\a\n", sp, fix
        continue
      }
      fix++
      printf "SP=%d\aN=%d\aT=5\aO=1\aST=1\aUN=ops\aD=16/02/06\aT=11:20\aFD=lib/libq%d.so\aFD=bin/orvd\a", sp, fix, fix % 97
      for (k = 2; k < items; k++) printf "FD=share/orvell/data%d.pak\a", k
      for (k = 1; k < items / 5; k++) printf "FF=Q%d.%d\a", fix, k
      printf "FF=Q%d\a", fix
      for (k = 1; k < items / 10 && fix > k; k++) printf "RF=9.0.%d.%04d\a", sp, fix - k
      if (fix % 50 == 0) printf "RF=9.0.%d.%04d\a", sp, fix - 1
      printf "\n"
      if ((!asked || restart) && lines >= n / 2 && lines % 7 == 1) { asked = 1; want = "T9.0." sp "." fix }
    }
    if (asked) print want > fixfile
  }' > "$hist/$1-9.0"
}

shapes=(steady packs lists)
for shape in "${shapes[@]}"; do history "$shape" "$count" "$shape"; done
sizes=(1000 10000 100000)
history tiny 1
for n in "${sizes[@]}"; do history "r$n" "$n"; done

# The master lists every release above; "wide" has $releases releases of one
# fix each, reported all at once by "qmxhist wide".
releases=8000
awk -v n="$releases" -v dir="$hist" 'BEGIN {
  printf "SP=9\aN=0\aT=0\aO=1\aST=0\aUN=admin\aTL=0.7\aC=steady\aD=16/02/06\aT=11:19\a\n" > (dir "/master-0.0")
  for (i = 0; i < n; i++) {
    printf "SP=9\aN=%d\aT=0\aO=1\aST=0\aUN=admin\aTL=0.7\aC=wide\aD=16/02/06\aT=11:19\a\n", i > (dir "/master-0.0")
    f = dir "/wide-9." i
    printf "SP=0\aN=7\aT=1\aO=1\aST=1\aUN=admin\aTL=/opt/wide\aD=16/02/06\aT=11:19\a\n" > f
    printf "SP=0\aN=8\aT=5\aO=1\aST=1\aUN=ops\aD=16/02/06\aT=11:20\aFD=bin/wide\a\n" > f
    close(f)
  }
}'

# A dpkg database of the same size, in its own admin folder.
admin="$work/dpkg"
mkdir -p "$admin/info" "$admin/updates"
: > "$admin/available"
awk -v n="$count" 'BEGIN {
  for (i = 1; i <= n; i++)
    printf "Package: pkg%d\nStatus: install ok installed\nPriority: optional\nSection: misc\nInstalled-Size: 10\nMaintainer: Bench <bench@example.invalid>\nArchitecture: all\nVersion: 1.0-%d\nDescription: benchmark package %d\n\n", i, i, i
}' > "$admin/status"
package="pkg$((count / 2 + 1))"

for shape in "${shapes[@]}"; do
  echo "$shape: $(wc -l < "$hist/$shape-9.0") records in $(du -h "$hist/$shape-9.0" | cut -f1) history file"
done
echo "$count packages in $(du -h "$admin/status" | cut -f1) dpkg status file; $releases releases of wide"

# Each command must give its expected answer before it is timed.
runs=()
for shape in "${shapes[@]}"; do
  fix=$(cat "$work/$shape.fix")
  set +e
  "$tool" -e -t FX "$shape" "$fix" >/dev/null
  [ $? -eq 1 ] || { echo "fix $fix of $shape not reported installed" >&2; exit 1; }
  set -e
  grep -c "N=${fix##*.}" "$hist/$shape-9.0" >/dev/null
  runs+=(-n "qmxhist -e $shape" "$tool -e -t FX $shape $fix" -n "grep $shape" "grep -c N=${fix##*.} $hist/$shape-9.0")
done
for n in tiny "${sizes[@]/#/r}"; do
  for mode in r v f; do
    "$tool" -s "$mode" "$n" T9.0 >/dev/null
    runs+=(-n "s $mode $n" "$tool -s $mode $n T9.0")
  done
done
dpkg-query --admindir="$admin" -W "$package" >/dev/null
[ "$("$tool" wide | grep -c '^PR-')" -eq "$releases" ] || { echo "qmxhist wide misses releases" >&2; exit 1; }

json="$work/times.json"
hyperfine -N --warmup 3 --min-runs 15 -i --export-json "$json" \
  -n "dpkg-query -W" "dpkg-query --admindir=$admin -W $package" \
  -n "qmxhist wide" "$tool wide" \
  "${runs[@]}" >/dev/null

python3 - "$json" "$releases" "${sizes[@]}" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
res = {x["command"]: x["median"] for x in results}
# CPU time (user + system, mean) beside the wall-clock median: far less
# disturbed by other work on a shared machine.
cpu = {x["command"]: x["user"] + x["system"] for x in results}
releases = int(sys.argv[2])
sizes = [int(s) for s in sys.argv[3:]]
ms = lambda s: f"{s * 1000:8.2f} ms"
print(f"{'command':24} {'median':>11} {'cpu':>11}")
for k in ("qmxhist -e steady", "grep steady", "qmxhist -e packs", "grep packs",
          "qmxhist -e lists", "grep lists",
          "dpkg-query -W", "qmxhist wide"):
    print(f"{k:24} {ms(res[k])} {ms(cpu[k])}")
for shape in ("steady", "packs", "lists"):
    k = f"-e / grep -c, {shape}"
    print(f"{k:24} {res['qmxhist -e ' + shape] / res['grep ' + shape]:8.2f} x  "
          f"{cpu['qmxhist -e ' + shape] / cpu['grep ' + shape]:8.2f} x   (goal: at most 1.5)")
k = "-e / dpkg-query"
print(f"{k:24} {res['qmxhist -e steady'] / res['dpkg-query -W']:8.2f} x  "
      f"{cpu['qmxhist -e steady'] / cpu['dpkg-query -W']:8.2f} x   (goal: below 1)")
print(f"every release of {releases}: {ms(res['qmxhist wide'])} median, {ms(cpu['qmxhist wide'])} cpu"
      "   (goal: well under 500 ms)")
print("\nopen + select per record (start-up of a one-record release taken off)")
for mode in ("r", "v", "f"):
    for label, t in (("median", res), ("cpu", cpu)):
        base = t[f"s {mode} tiny"]
        per = {n: (t[f"s {mode} r{n}"] - base) / n for n in sizes}
        cells = "  ".join(f"{n // 1000:>4}k {per[n] * 1e9:7.1f} ns" for n in sizes)
        spread = max(per.values()) / min(per.values())
        print(f"-s {mode} {label:6} (start-up {base * 1000:5.2f} ms) {cells}   max/min {spread:.2f} (goal: at most 2)")
PY

# Peak memory: a 100 MB history of one-byte component values, 10,000 to a
# record.
python3 - "$hist/big-9.0" <<'PY'
import sys
record = b"SP=0\aN=%d\aT=5\aO=1\aST=1\aUN=ops\aD=16/02/06\aT=11:20\a" + b"FD=x\a" * 10000 + b"\n"
with open(sys.argv[1], "wb") as out:
    out.write(b"SP=0\aN=7\aT=1\aO=1\aST=1\aUN=admin\aD=16/02/06\aT=11:19\a\n")
    for n in range(1, 2001):
        out.write(record.replace(b"%d", str(n).encode()))
PY
python3 - "$tool" "$hist/big-9.0" <<'PY'
import os, resource, subprocess, sys
tool, path = sys.argv[1], sys.argv[2]
size = os.path.getsize(path)
print(f"\npeak memory on a {size / 1e6:.0f} MB history of one-byte values (goal: at most 4x the file)")
for args in (["-s", "r", "big", "T9.0"], ["-s", "v", "big", "T9.0"], ["-s", "f", "big", "T9.0"],
             ["-e", "-t", "FX", "big", "T9.0.0.2000"], ["-m", "-t", "FX", "big", "T9.0.0.1"]):
    # Each action in a child of its own, so that its peak is not another's.
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execv(tool, [tool] + args)
    _, status, usage = os.wait4(pid, 0)
    peak = usage.ru_maxrss * 1024
    print(f"  qmxhist {' '.join(args):28} {peak / 1e6:8.1f} MB  {peak / size:5.2f}x")
PY

# The same beside each shaped history above: there the records are short, and
# what a record takes in memory counts more than its values. Measured through
# /usr/bin/time: a child forked from python starts with python's resident
# memory as its peak, which would be most of the figure on files this size.
if [ -x /usr/bin/time ]; then
  echo
  echo "peak memory of open + select on the shaped histories (goal: at most 2x the file)"
  for shape in "${shapes[@]}"; do
    size=$(stat -c %s "$hist/$shape-9.0")
    for mode in r v f; do
      kb=$(/usr/bin/time -f %M "$tool" -s "$mode" "$shape" T9.0 2>&1 >/dev/null | tail -1)
      awk -v m="$mode" -v s="$shape" -v size="$size" -v kb="$kb" 'BEGIN {
        printf "  qmxhist -s %s %-8s %6.1f MB file %8.1f MB  %5.2fx\n", m, s, size / 1e6, kb * 1024 / 1e6, kb * 1024 / size }'
    done
  done
else
  echo "no /usr/bin/time: peak memory of the shaped histories not measured" >&2
fi

# The operator's reads of a whole store, --check and --log, on 100 releases
# of 1,000 records each that the master file lists (a store of their own).
export QMXHIST_BASEDIR="$work/ops"
hist="$QMXHIST_BASEDIR/Veldmark/history"
mkdir -p "$hist"
for i in $(seq 1 100); do
  history "p$i" 1000
  printf 'SP=9\aN=0\aT=0\aO=1\aST=0\aUN=admin\aTL=0.7\aC=p%d\aD=16/02/06\aT=11:19\a\n' "$i" \
    >> "$hist/master-0.0"
done
"$tool" --check >/dev/null || { echo "the generated store is not sound" >&2; exit 1; }
records=$("$tool" --log | wc -l)
hyperfine -N --warmup 2 --min-runs 10 --export-json "$work/ops.json" \
  -n "check" "$tool --check" -n "log" "$tool --log" -n "log json" "$tool --log --json" \
  >/dev/null
python3 - "$work/ops.json" "$records" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
print(f"\nwhole store: 100 releases of 1,000 records ({sys.argv[2]} lines of --log)")
for x in results:
    print(f"  qmxhist --{x['command']:12} {x['median'] * 1000:8.2f} ms  cpu {(x['user'] + x['system']) * 1000:8.2f} ms")
PY
