#!/usr/bin/env bash
# Runs the tool's end-to-end tests against an unsanitised build of the tool
# under valgrind memcheck: any invalid access or leak fails the test whose
# tool run showed it.
set -euo pipefail
tool=$1     # the unsanitised tool
tests=$2    # the tool_tests executable
export QMXHIST_TOOL_UNDER_TEST=$tool
export QMXHIST_TOOL_WRAPPER="valgrind -q --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect --error-exitcode=99"
# The test program itself is sanitised; only the tool runs under valgrind.
exec "$tests"
