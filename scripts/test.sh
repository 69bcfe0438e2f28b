#!/usr/bin/env bash
# Builds everything with the sanitizers and runs every test; builds the
# release configuration in full as well (with GCC, tests and benchmarks
# included), warnings as errors, since the optimisers warn of what the debug
# build never sees; then runs the threads test under ThreadSanitizer.
# QMXHIST_CI_CLANG=1 builds the product with clang too: left out by default,
# since it would take CI on two cores too close to its time limit.
# Arguments go to the main ctest run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset asan >/dev/null
cmake --build --preset asan
cmake --preset ci-release >/dev/null
cmake --build --preset ci-release
if [ "${QMXHIST_CI_CLANG:-0}" = 1 ]; then
    cmake --preset ci-release-clang >/dev/null
    cmake --build --preset ci-release-clang
fi
ctest --preset asan "$@"
scripts/tsan.sh
