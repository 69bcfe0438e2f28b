#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and fuzzes each for the
# given number of seconds (default 600), starting from the stored corpus.
# New interesting inputs go to build/fuzz/corpus/<target>; crashes to
# build/fuzz/findings/. Usage: fuzz/run.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(hist_reader version_parsers append_flat cmdline_split registry_file profile_file tool_cmdline)
cmake --preset fuzz >/dev/null
build=()
for t in "${targets[@]}"; do build+=("${t}_fuzz"); done
cmake --build --preset fuzz --target "${build[@]}"
mkdir -p build/fuzz/findings
export TMPDIR=${TMPDIR:-/dev/shm}
for t in "${targets[@]}"; do
    mkdir -p "build/fuzz/corpus/$t"
    echo "== $t (${secs}s)"
    extra=()
    # The tool is left mid-action by its error exits, as exit() would leave it.
    [ "$t" = tool_cmdline ] && extra=(-close_fd_mask=3) && export ASAN_OPTIONS=detect_leaks=0
    build/fuzz/fuzz/${t}_fuzz -max_total_time="$secs" -print_final_stats=1 -timeout=60 "${extra[@]}" \
        -artifact_prefix="build/fuzz/findings/${t}-" "build/fuzz/corpus/$t" "fuzz/corpus/$t" \
        >"build/fuzz/$t.log" 2>&1 || echo "   $t stopped with a finding (see build/fuzz/$t.log)"
    grep -E 'stat::number_of_executed_units|stat::peak_rss' "build/fuzz/$t.log" | sed 's/^/   /'
done
