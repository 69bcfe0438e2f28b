#!/usr/bin/env bash
# Fails, naming them, when an object of the given libraries or object files
# holds code but no coverage counters: the fuzzer would be blind inside it.
# Usage: check_instrumented.sh <fuzz target> <archive, library or object>...
set -euo pipefail
target=$1
shift
nm -A -P "$@" | awk -v target="$target" '
    { obj = $1; sub(/:$/, "", obj) }
    $3 ~ /^[TtW]$/ { code[obj] = 1 }
    $2 == "__sanitizer_cov_8bit_counters_init" { counted[obj] = 1 }
    END {
        bad = 0
        for (o in code) if (!(o in counted)) {
            print target ": no coverage instrumentation in " o > "/dev/stderr"
            bad = 1
        }
        exit bad
    }'
