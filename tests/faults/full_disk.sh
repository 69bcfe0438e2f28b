#!/usr/bin/env bash
# Appends to a store that runs out of space: each failing append must say so
# (the tool's error, exit 4, write failure 105) and the history file must
# keep every earlier record, readable. A file-size limit stands in for a
# full disk: the kernel then gives short writes and EFBIG exactly as ENOSPC.
set -euo pipefail
tool=$1
base=$(mktemp -d "${TMPDIR:-/tmp}/qmxfull.XXXXXX")
trap 'rm -rf "$base"' EXIT
export QMXHIST_BASEDIR=$base
"$tool" -k
"$tool" -a I -p full -v T1.0.0.1 -t PR -n setup -c start
hist=$base/Veldmark/history/full-1.0
comment=$(head -c 300 /dev/zero | tr '\0' 'x')

# 2 KiB limit (ulimit -f counts 1024-byte blocks); SIGXFSZ ignored so that
# the write fails instead of killing the tool.
failed=0
ok=0
for i in $(seq 1 40); do
    set +e
    err=$( (trap '' XFSZ; ulimit -f 2; exec "$tool" -a I -p full -v "T1.0.1.$i" -t FX -n u -c "$comment") 2>&1 >/dev/null)
    rc=$?
    set -e
    if [ "$rc" -eq 0 ]; then
        ok=$((ok + 1))
        [ "$failed" -eq 0 ] || { echo "append $i succeeded after a failure"; exit 1; }
        continue
    fi
    [ "$rc" -eq 4 ] || { echo "append $i: exit $rc, want 4"; exit 1; }
    case "$err" in
        "qmxhist: ERROR Operation failed (105) Write failed"*) ;;
        *) echo "append $i: unexpected error text: $err"; exit 1 ;;
    esac
    failed=$((failed + 1))
done
[ "$failed" -gt 0 ] || { echo "the limit was never reached"; exit 1; }
size=$(stat -c %s "$hist")
[ "$size" -le 2048 ] || { echo "file grew past the limit: $size"; exit 1; }
# The file holds exactly the records that were reported written, whole.
lines=$(wc -l <"$hist")
[ "$lines" -eq $((ok + 1)) ] || { echo "file has $lines records, $((ok + 1)) were reported written"; exit 1; }
[ "$(tail -c 1 "$hist" | od -An -c | tr -d ' ')" = '\n' ] || { echo "torn last record"; exit 1; }
"$tool" -s f full 1.0 >/dev/null
# Once space is back, appending works again.
"$tool" -a I -p full -v T1.0.2.1 -t FX -n u -c after
echo "full disk: $ok appends written, $failed refused, file intact"
