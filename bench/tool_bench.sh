#!/usr/bin/env bash
# Times the qmxhist tool on a release history of 100,000 records, side by side
# with dpkg-query on a package database of the same size and with grep -c over
# the history file, which bounds what reading the file can cost.
#
# Usage: bench/tool_bench.sh [path/to/qmxhist] [records]
# Build the tool without sanitizers first, for example:
#   cmake -S . -B build/bench-tool -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/bench-tool --target qmxhist
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build/release/tool/qmxhist}")
count=${2:-100000}
[ -x "$tool" ] || { echo "no tool at $tool (build it first)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine missing: run scripts/deps.sh" >&2; exit 1; }

work=$(mktemp -d /tmp/qmxhist-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export QMXHIST_BASEDIR="$work/etc"
hist="$QMXHIST_BASEDIR/Veldmark/history"
mkdir -p "$QMXHIST_BASEDIR"
"$tool" -k

# One release: the product record, then fixes spread over 20 service-pack
# levels (fix n is in pack n % 20), every 50th fix requiring the one before
# it and every 100th removed again. Written directly: 100,000 runs of the
# tool would measure process start-up, not the store.
awk -v n="$count" 'BEGIN {
  printf "SP=0\aN=7\aT=1\aO=1\aST=1\aUN=admin\aTL=/opt/orvell\aD=16/02/06\aT=11:19\a\n"
  lines = 1
  for (i = 1; lines < n; i++) {
    sp = i % 20
    printf "SP=%d\aN=%d\aT=5\aO=1\aST=1\aUN=ops\aD=16/02/06\aT=11:20\aFD=lib/libq%d.so\aFD=bin/orvd\aFF=Q%d\a", sp, i, i % 97, i
    if (i % 50 == 0) printf "RF=9.0.%d.%04d\a", (i - 1) % 20, i - 1
    printf "\n"
    lines++
    if (i % 100 == 0 && lines < n) {
      printf "SP=%d\aN=%d\aT=5\aO=2\aST=1\aUN=ops\aD=17/02/06\aT=09:00\a\n", sp, i
      lines++
    }
  }
}' > "$hist/orvell-9.0"
printf 'SP=9\aN=0\aT=0\aO=1\aST=0\aUN=admin\aTL=0.7\aC=orvell\aD=16/02/06\aT=11:19\a\n' > "$hist/master-0.0"

# The fix asked about: installed, never removed, in the middle of the file.
fix=$((count / 2 + 1))
fixversion="T9.0.$((fix % 20)).$fix"

# A dpkg database of the same size, in its own admin folder.
admin="$work/dpkg"
mkdir -p "$admin/info" "$admin/updates"
: > "$admin/available"
awk -v n="$count" 'BEGIN {
  for (i = 1; i <= n; i++)
    printf "Package: pkg%d\nStatus: install ok installed\nPriority: optional\nSection: misc\nInstalled-Size: 10\nMaintainer: Bench <bench@example.invalid>\nArchitecture: all\nVersion: 1.0-%d\nDescription: benchmark package %d\n\n", i, i, i
}' > "$admin/status"
package="pkg$((count / 2 + 1))"

echo "records: $(wc -l < "$hist/orvell-9.0") in $(du -h "$hist/orvell-9.0" | cut -f1) history file;" \
     "$count packages in $(du -h "$admin/status" | cut -f1) dpkg status file"

# Each command must give its expected answer before it is timed.
set +e
"$tool" -e -t FX orvell "$fixversion" >/dev/null
[ $? -eq 1 ] || { echo "fix $fixversion not reported installed" >&2; exit 1; }
set -e
"$tool" -s f orvell T9.0 >/dev/null
dpkg-query --admindir="$admin" -W "$package" >/dev/null
grep -c "N=$fix" "$hist/orvell-9.0" >/dev/null

json="$work/times.json"
hyperfine -N --warmup 3 --min-runs 10 -i --export-json "$json" \
  -n "qmxhist -e (existence test)" "$tool -e -t FX orvell $fixversion" \
  -n "qmxhist -s f (installed fixes)" "$tool -s f orvell T9.0" \
  -n "dpkg-query -W" "dpkg-query --admindir=$admin -W $package" \
  -n "grep -c" "grep -c N=$fix $hist/orvell-9.0"

python3 - "$json" <<'PY'
import json, sys
res = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
wall = {k: v["mean"] for k, v in res.items()}
cpu = {k: v["user"] + v["system"] for k, v in res.items()}
e, d, g = "qmxhist -e (existence test)", "dpkg-query -W", "grep -c"
# CPU time (user + system) is printed beside wall time because it is far
# less disturbed by other work on a shared machine.
print(f"\n{'ratio':30} {'wall':>7} {'cpu':>7}")
print(f"{'existence test / dpkg-query':30} {wall[e] / wall[d]:7.2f} {cpu[e] / cpu[d]:7.2f}  (goal: below 1)")
print(f"{'existence test / grep -c':30} {wall[e] / wall[g]:7.2f} {cpu[e] / cpu[g]:7.2f}  (goal: at most 3)")
PY
