#!/usr/bin/env bash
# Drives both built setup libraries through setup_engine on a copy of the
# example machine and checks results, outputs, boxes and the programs' runs.
set -euo pipefail
engine=$1 qmxsetup=$2 setupassist=$3 examples=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expected='LaunchProcess -> 0
  arg 5: 1
LaunchProcess -> 0
  arg 5: 0
LaunchProcess -> 0
  arg 5: 0
LaunchProcess -> -1
  arg 5: 2
LaunchProcess -> -4
  arg 5: 258'

for lib in "$qmxsetup" "$setupassist"; do
  name=$(basename "$lib" .so)
  m="$work/$name"
  cp -r "$examples/machine" "$m"
  out=$("$engine" --machine "$m" --transcript "$work/$name.jsonl" "$lib" "$examples/launch.txt")
  [ "$out" = "$expected" ] || fail "$name output:
$out"
  [ "$(grep -c '"event":"box"' "$work/$name.jsonl")" = 2 ] || fail "$name: expected two boxes"
  grep -q '"caption":"LaunchProcess -- Bad call to CreateProcess(\\"C:\\\\tools\\\\missing.exe\\" /q)"' "$work/$name.jsonl" \
    || fail "$name: CreateProcess box"
  grep -q '"text":"The system cannot find the file specified."' "$work/$name.jsonl" || fail "$name: system text"
  grep -q "\"module\":\"$name\"" "$work/$name.jsonl" || fail "$name: boxes not in the library's module state"
  grep -q '"caption":"LaunchProcess","text":"Bad call to WaitForSingleObject(C:\\\\tools\\\\wait.exe 1)\\nThe system has timed out or dead-locked."' "$work/$name.jsonl" \
    || fail "$name: timeout box"
  [ "$(cat "$m/orvserv.log")" = "orvserv -q (hidden window)
orvserv -s (hidden window)
orvserv -q (hidden window)" ] || fail "$name: orvserv runs: $(cat "$m/orvserv.log")"
done

# Script mistakes are reported with their line and the rest still runs.
# Only the library's own exports are callable: not what it imports from libc.
printf 'NoSuchExport 1\nLaunchProcess "unclosed\nLaunchProcess "C:\\tools\\wait.exe" "C:\\tools\\wait.exe 0" "" 0 &uint 5000\nsystem "touch %s/pwned"\n' "$work" > "$work/bad.txt"
set +e
out=$("$engine" --machine "$work/QmxSetup" "$qmxsetup" "$work/bad.txt" 2>"$work/err")
rc=$?
set -e
[ $rc = 1 ] || fail "bad script exit status $rc"
[ "$out" = 'LaunchProcess -> 0
  arg 5: 0' ] || fail "bad script output: $out"
grep -q "line 1: no export named NoSuchExport" "$work/err" || fail "missing export message"
grep -q "line 2: unclosed quote" "$work/err" || fail "unclosed quote message"
grep -q "line 4: no export named system" "$work/err" || fail "libc's system was callable"
[ ! -e "$work/pwned" ] || fail "a script line ran a command"

# A script written with CR LF line ends reads as any other: CR is a blank.
printf 'LaunchProcess "C:\\tools\\wait.exe" "C:\\tools\\wait.exe 0" "" 0 &uint 5000\r\n' >"$work/crlf.txt"
out=$("$engine" --machine "$work/QmxSetup" "$qmxsetup" "$work/crlf.txt") || fail "CR LF script failed: $out"
[ "$out" = 'LaunchProcess -> 0
  arg 5: 0' ] || fail "CR LF script output: $out"
echo "end-to-end: ok"
