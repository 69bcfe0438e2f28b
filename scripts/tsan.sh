#!/usr/bin/env bash
# Builds the threads test under ThreadSanitizer (the tsan preset) and runs it:
# writers and readers as threads of one process, through the C interface.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan "$@"
