#!/bin/sh
# Runs a manual page's examples in order on one store in a new, empty base
# directory and compares what they print, line by line, with EXPECTED (lines
# separated by "|").
# Usage: run_examples.sh EXPECTED EXAMPLE...
set -eu
expected=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/store"
for example; do
  QMXHIST_BASEDIR=$work/store "$example" >>"$work/out" || { echo "$example failed"; exit 1; }
done
printed=$(paste -sd'|' "$work/out")
[ "$printed" = "$expected" ] || { echo "printed: $printed"; echo "expected: $expected"; exit 1; }
echo "$printed"
