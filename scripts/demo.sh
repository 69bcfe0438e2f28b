#!/usr/bin/env bash
# Builds the release configuration and runs the main job on a demonstration
# store in ./demo-store (never the system's /etc).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
export QMXHIST_BASEDIR="$PWD/demo-store"
rm -rf "$QMXHIST_BASEDIR"
mkdir -p "$QMXHIST_BASEDIR"
if [ -x build/release/tool/qmxhist ]; then
  exec scripts/demo-tool.sh build/release/tool/qmxhist
else
  exec build/release/hist/hist_demo
fi
