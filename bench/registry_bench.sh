#!/usr/bin/env bash
# Times two registry-heavy exports of SetupAssist through setup_engine:
# ClearRegistryKey on a tree 4,000 keys deep, and FindLatestRelatedVersion
# over 20,000 Releases subkeys. Each line gives the wall time and the peak
# memory of the whole engine run, beside a run that only loads the same
# registry (the floor: reading and parsing registry.reg).
#
# Usage: bench/registry_bench.sh [build dir] [depth] [releases]
# KEEP=1 keeps the machines in /tmp (for a profiler) and names the folder.
# Build without sanitizers first, for example:
#   cmake --preset release && cmake --build --preset release --target setup_engine SetupAssist
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
depth=${2:-4000}
releases=${3:-20000}
engine=$build/setup_engine/setup_engine
lib=$build/setup/product/SetupAssist.so
for f in "$engine" "$lib"; do [ -e "$f" ] || { echo "missing $f (build it first)" >&2; exit 1; }; done

work=$(mktemp -d /tmp/qmx-registry-bench.XXXXXX)
if [ -n "${KEEP:-}" ]; then echo "machines kept in $work" >&2; else trap 'rm -rf "$work"' EXIT; fi

# machine.ini and an empty C: and D:, then one registry.reg per case.
make_machine() {
  local m=$work/$1
  mkdir -p "$m/C/WINDOWS/system32" "$m/D"
  printf '[machine]\nwindows = C:\\WINDOWS\n[drives]\nC = fixed\nD = fixed\n' >"$m/machine.ini"
  echo "$m"
}
deep=$(make_machine deep)
awk -v n="$depth" 'BEGIN {
  print "REGEDIT4\n"
  path = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Deep"
  for (i = 0; i <= n; i++) {
    printf "[%s]\n\"Level\"=dword:%08x\n\n", path, i
    path = path "\\k"
  }
}' >"$deep/registry.reg"
wide=$(make_machine wide)
awk -v n="$releases" 'BEGIN {
  print "REGEDIT4\n"
  for (i = 0; i < n; i++)
    printf "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Releases\\%d.%d]\n\"ORVROOT\"=\"D:\\\\orvman\\\\%d.%d\"\n\n", 7 + i % 3, i, 7 + i % 3, i
}' >"$wide/registry.reg"

# One engine run: "<label>  <seconds> s  <cpu> s cpu  <peak> MB  (<first
# output line>)"; the processor time (user + system, steady on a busy
# machine where the wall time is not) and the peak need GNU time
# (/usr/bin/time), and are left out without it.
run() {
  local label=$1 machine=$2 line=$3 t0 t1 peak=
  cp "$machine/registry.reg" "$machine/registry.reg.orig"
  printf '%s\n' "$line" >"$work/script.txt"
  local cmd=("$engine" --machine "$machine" "$lib" "$work/script.txt")
  t0=$(date +%s%N)
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -o "$work/peak" -f '%M %U %S' "${cmd[@]}" >"$work/out.txt"
    peak=$(awk '{ printf "%6.2f s cpu %8.1f MB", $2 + $3, $1 / 1024 }' "$work/peak")
  else
    "${cmd[@]}" >"$work/out.txt"
  fi
  t1=$(date +%s%N)
  printf '%-46s %8s s %s  (%s)\n' "$label" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')" \
    "$peak" "$(head -1 "$work/out.txt")"
  mv "$machine/registry.reg.orig" "$machine/registry.reg"
}

echo "registry.reg: $(du -h "$deep/registry.reg" | cut -f1) for a tree $depth deep," \
     "$(du -h "$wide/registry.reg" | cut -f1) for $releases releases"
run "load only ($depth deep)" "$deep" 'GetDefaultVersion buf:32'
run "ClearRegistryKey ($depth deep)" "$deep" 'ClearRegistryKey "SOFTWARE\Veldmark\Orvell\Deep"'
run "load only ($releases releases)" "$wide" 'GetDefaultVersion buf:32'
run "FindLatestRelatedVersion ($releases releases)" "$wide" 'FindLatestRelatedVersion "9.0" buf:32'
