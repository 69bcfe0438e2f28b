#!/usr/bin/env bash
# Runs the tool's end-to-end tests against an unsanitised build of the tool
# under valgrind memcheck: any invalid access or leak fails the test whose
# tool run showed it.
set -euo pipefail
src=$1      # source tree
build=$2    # folder for the unsanitised build
tests=$3    # the tool_tests executable
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQMXHIST_SANITIZE=OFF \
          -DQMXHIST_TESTS=OFF && cmake --build "$build" --target qmxhist; } >"$log" 2>&1; then
    cat "$log"
    echo "memcheck: the unsanitised build of the tool failed"
    exit 1
fi
export QMXHIST_TOOL_UNDER_TEST=$build/tool/qmxhist
export QMXHIST_TOOL_WRAPPER="valgrind -q --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect --error-exitcode=99"
# The test program itself is sanitised; only the tool runs under valgrind.
"$tests"
