#!/usr/bin/env bash
# Builds everything with the sanitizers and runs every test; builds the
# release configuration in full as well (with GCC, tests and benchmarks
# included, and the product with clang), warnings as errors, since the
# optimisers warn of what the debug build never sees; then runs the threads
# test under ThreadSanitizer. Arguments go to the main ctest run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset asan >/dev/null
cmake --build --preset asan
cmake --preset ci-release >/dev/null
cmake --build --preset ci-release
cmake --preset ci-release-clang >/dev/null
cmake --build --preset ci-release-clang
ctest --preset asan "$@"
scripts/tsan.sh
