#!/usr/bin/env bash
# Folds what fuzz/run.sh found (build/fuzz/corpus/<target>) into the stored
# corpus: fuzz/corpus/<target> becomes the smallest set of inputs that keeps
# every feature of the two together. Prints the coverage of the stored corpus
# before and after. Run fuzz/run.sh first. Usage: fuzz/minimise.sh [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(hist_reader version_parsers append_flat cmdline_split registry_file profile_file tool_cmdline)
export TMPDIR=${TMPDIR:-/dev/shm}
coverage() {  # the fuzzer's cov: and ft: figures once it has read a corpus
    "$@" -runs=0 2>&1 | sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/cov \1, ft \2/p' | tail -1
}
for t in "${targets[@]}"; do
    exe=build/fuzz/fuzz/${t}_fuzz
    extra=()
    # The tool is left mid-action by its error exits, as exit() would leave it.
    [ "$t" = tool_cmdline ] && extra=(-close_fd_mask=3) && export ASAN_OPTIONS=detect_leaks=0
    before=$(coverage "$exe" "${extra[@]}" "fuzz/corpus/$t")
    merged=$(mktemp -d)
    "$exe" "${extra[@]}" -merge=1 "$merged" "fuzz/corpus/$t" "build/fuzz/corpus/$t" \
        >"build/fuzz/$t.merge.log" 2>&1
    [ -n "$(ls "$merged")" ] || { echo "$t: the merge kept nothing (see build/fuzz/$t.merge.log)"; exit 1; }
    rm -rf "fuzz/corpus/$t"
    mkdir -p "fuzz/corpus/$t"
    cp "$merged"/* "fuzz/corpus/$t/"
    rm -rf "$merged"
    after=$(coverage "$exe" "${extra[@]}" "fuzz/corpus/$t")
    echo "$t: $before before; $after after, $(ls "fuzz/corpus/$t" | wc -l) inputs, $(cat "fuzz/corpus/$t"/* | wc -c) bytes"
done
