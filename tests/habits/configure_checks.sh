#!/usr/bin/env bash
# Configures the source tree with every system prefix hidden from CMake's
# searches, as on a machine without the packages: the configure must stop
# with one message naming each missing Debian package, and generate nothing.
# Usage: configure_checks.sh <source dir> <C compiler> <C++ compiler>
set -uo pipefail
src=$1 cc=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$src" -B "$work/b" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_IGNORE_PREFIX_PATH="/usr;/;/usr/local" -DQMXHIST_TESTS=ON -DQMXHIST_BENCH=ON \
    >"$work/log" 2>&1
rc=$?
fails=0
[[ $rc -ne 0 ]] || { echo "configure succeeded without the packages"; fails=1; }
[[ ! -e $work/b/build.ninja ]] || { echo "configure generated a build"; fails=1; }
for package in unixodbc-dev libodbcinst2 libgtest-dev libbenchmark-dev; do
    grep -q "^ *$package: " "$work/log" || { echo "no line for $package"; fails=1; }
done
grep -q "apt-get install unixodbc-dev libodbcinst2 libgtest-dev libbenchmark-dev" "$work/log" ||
    { echo "no install command"; fails=1; }
((fails)) && cat "$work/log"
exit $fails
