#!/usr/bin/env bash
# Builds the tool in the release configuration (only the tool: not the tests,
# the fuzz replays or the benchmarks) and runs the main job on a demonstration
# store in ./demo-store (never the system's /etc).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target qmxhist
export QMXHIST_BASEDIR="$PWD/demo-store"
rm -rf "$QMXHIST_BASEDIR"
mkdir -p "$QMXHIST_BASEDIR"
exec scripts/demo-tool.sh build/release/tool/qmxhist
