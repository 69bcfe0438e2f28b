#!/usr/bin/env bash
# A sync that fails (the disk lost the data) is a failed append: the tool
# says so, and the record is cut back, so no report reads it afterwards. A
# product record whose release file cannot be made durable takes its master
# record back too.
set -uo pipefail
tool=$1
spy=$2
base=$(mktemp -d "${TMPDIR:-/tmp}/qmxsyncfail.XXXXXX")
trap 'rm -rf "$base"' EXIT
export QMXHIST_BASEDIR=$base
hist=$base/Veldmark/history
"$tool" -k && "$tool" -a I -p orvell -v T9.0.0.7 -t PR -n admin || exit 1
fails=0
fail() {
    echo "$*" >&2
    fails=$((fails + 1))
}
sums() { (cd "$hist" && ls && cat ./*-*) | sha256sum; }

# Each case: what fails to sync (a folder only, when marked so), the append,
# the exit code's text wanted. A new release file whose folder cannot be
# synced is taken back with its master record; a removed one is put back.
cases=(
    "orvell-9.0||-a I -p orvell -v T9.0.1.5 -t FX -n admin|(105) Write failed"
    "master-0.0||-a I -p orvell -v T9.0.0.8 -t PR -n admin|(108) Problem with master file"
    "orvell-9.0||-a I -p orvell -v T9.0.0.8 -t PR -n admin|(105) Write failed"
    "(deleted)||-a I -p orvell -v T9.1.0.1 -t PR -n admin|(105) Write failed"
    "Veldmark/history|folder|-a I -p orvell -v T9.1.0.1 -t PR -n admin|(105) Write failed"
    "Veldmark/history|folder|-a U -p orvell -v T9.0 -t PR -n admin|(105) Write failed"
)
for c in "${cases[@]}"; do
    IFS='|' read -r what folder args want <<<"$c"
    before=$(sums)
    # shellcheck disable=SC2086
    SYNC_SPY_FAIL=$what SYNC_SPY_FAIL_FOLDERS=$folder LD_PRELOAD=$spy "$tool" $args 2>"$base/err"
    rc=$?
    [ "$rc" -eq 4 ] || fail "$what: $args exited $rc, want 4"
    grep -q -F "$want" "$base/err" || fail "$what: $args said: $(cat "$base/err")"
    [ "$(sums)" = "$before" ] || fail "$what: $args left the store changed"
done
"$tool" -e -t FX orvell T9.0.1.5 >/dev/null
[ $? -eq 0 ] || fail "a fix whose sync failed reads as installed"
out=$("$tool" -y orvell)
[ "$out" = "orvell T9.0.0.7 " ] || fail "-y after failed installs: $out"
"$tool" -e -t PR orvell T9.1 >/dev/null
[ $? -eq 0 ] || fail "a release whose file could not be synced reads as installed"
[ -z "$(ls -A "$hist" | grep -v -x -e master-0.0 -e orvell-9.0)" ] || fail "files left: $(ls -A "$hist")"

"$tool" -e -t PR orvell T9.0 >/dev/null
[ $? -eq 1 ] || fail "a release whose removal failed reads as not installed"

# A store folder that cannot be made durable is not made.
fresh=$base/fresh
mkdir "$fresh"
QMXHIST_BASEDIR=$fresh SYNC_SPY_FAIL=$fresh SYNC_SPY_FAIL_FOLDERS=1 LD_PRELOAD=$spy "$tool" -k 2>"$base/err"
[ $? -ne 0 ] || fail "-k succeeded though its folders could not be synced"
[ -z "$(ls -A "$fresh")" ] || fail "-k left folders it could not sync: $(ls -A "$fresh")"

# Once the disk is sound the same appends work.
"$tool" -a I -p orvell -v T9.0.1.5 -t FX -n admin || fail "the append failed afterwards"
[ "$fails" -eq 0 ] && echo "failed syncs: every record cut back"
[ "$fails" -eq 0 ]
