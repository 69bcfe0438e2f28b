#!/usr/bin/env bash
# -w must make the new Summary.ini durable: after renaming it into place it
# syncs the history folder, and it syncs the file before the rename.
set -euo pipefail
tool=$1
spy=$2
base=$(mktemp -d "${TMPDIR:-/tmp}/qmxsync.XXXXXX")
trap 'rm -rf "$base"' EXIT
export QMXHIST_BASEDIR=$base
"$tool" -k
"$tool" -a I -p orvell -v T9.0.0.7 -t PR -n admin
hist=$(realpath "$base")/Veldmark/history
log=$base/spy.log

for run in 1 2; do  # a first summary, then one replacing it
    : >"$log"
    SYNC_SPY_LOG=$log LD_PRELOAD=$spy "$tool" -w
    [ -s "$hist/Summary.ini" ] || { echo "run $run: no summary"; exit 1; }
    # The line numbers of the rename into place and of the folder's sync after it.
    renamed=$(grep -n -x "rename $hist/Summary.ini" "$log" | head -1 | cut -d: -f1)
    [ -n "$renamed" ] || { echo "run $run: the spy saw no rename:"; cat "$log"; exit 1; }
    synced=$(awk -v after="$renamed" -v want="fsync $hist" 'NR > after && $0 == want { print NR; exit }' "$log")
    [ -n "$synced" ] || { echo "run $run: the folder was not synced after the rename:"; cat "$log"; exit 1; }
    filesync=$(awk -v before="$renamed" -v want="fsync $hist/Summary.ini." \
        'NR < before && index($0, want) == 1 { print NR; exit }' "$log")
    [ -n "$filesync" ] || { echo "run $run: the file was not synced before the rename:"; cat "$log"; exit 1; }
done
echo "ok"
