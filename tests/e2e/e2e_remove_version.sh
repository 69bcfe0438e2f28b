#!/bin/sh
# Removal of release 9.0 from a copy of the example machine through the
# stand-in setup engine, with its servers running: the servers are stopped
# and unregistered, the save set holds the raw log, the configuration and
# the log tool's report, the release folder and its registry entries are
# gone, and the history store (read with the qmxhist tool) records the
# removal. Then a release whose folder cannot go, finished by the user.
#   e2e_remove_version.sh ENGINE SETUPASSIST_SO LIBQMXHIST_SO QMXHIST_TOOL EXAMPLES FIXTURES
set -eu
engine=$1 setupassist=$2 histdll=$3 tool=$4 examples=$5 fixtures=$6

. "$(dirname "$0")/e2e_lib.sh"

copy_machine "$examples"
ln -s "$histdll" "$m/C/WINDOWS/system32/qmxhist.dll"
: >"$m/servers-running"
store=$m/C/WINDOWS
save=$m/D/orvman/Save9.0

"$engine" --machine "$m" --ui-script "$fixtures/ui.txt" --transcript "$work/ui.jsonl" \
  --trace "$work/trace.txt" "$setupassist" "$fixtures/remove.txt" >"$work/out.txt"
printf 'WriteToQMXHistoryFile -> 0\nRemoveVersion -> 0\n' >"$work/expected.txt"
cmp -s "$work/out.txt" "$work/expected.txt" || fail "engine output: $(cat "$work/out.txt")"

# Servers: asked, stopped, unregistered.
[ "$(cut -d' ' -f1,2 "$m/orvserv.log")" = "orvserv -q
orvserv -e
orvserv -r" ] || fail "service tool runs: $(cat "$m/orvserv.log")"
[ ! -e "$m/servers-running" ] || fail "servers still running"
grep -q '"title":"Confirm Stop Servers"' "$work/ui.jsonl" || fail "no stop question"
grep -q '"title":"Remove Orvell From Drive"' "$work/ui.jsonl" || fail "no drive question"
! grep -q '"event":"box"' "$work/ui.jsonl" || fail "boxes: $(grep '"event":"box"' "$work/ui.jsonl")"

# Save set 001 with the log tool's report; the release folder is gone.
for f in rawlog config devices orvellrc; do
  [ -s "$save/$f.001" ] || fail "save set lacks $f.001"
done
cmp -s "$save/config.001" "$examples/machine/D/orvman/9.0/files/config" || fail "config.001 differs"
grep -q 'JLOG transaction log report' "$save/jlog-h.001" || fail "no report in jlog-h.001"
grep -qF 'command line: D:\orvman\9.0\bin\jlog.exe -h .\RawLog' "$save/jlog-h.001" \
  || fail "log tool's command line: $(cat "$save/jlog-h.001")"
grep -q 'records: 3' "$save/jlog-h.001" || fail "report did not read the raw log: $(cat "$save/jlog-h.001")"
[ ! -e "$m/D/orvman/9.0" ] || fail "release folder still there"
[ -d "$m/D/orvman" ] || fail "orvman folder removed though the user said No"

# Registry: the release key, its database reference and the default are gone.
! grep -qi 'Orvell\\Releases\\9.0\]' "$m/registry.reg" || fail "Releases\\9.0 still registered"
grep -qi '^\[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Dbases\\demo\]' "$m/registry.reg" \
  || fail "database key itself removed"
! grep -q '"RELEASE"="9.0"' "$m/registry.reg" || fail "database still names 9.0"
grep -q '"Release"=""' "$m/registry.reg" || fail "default release not cleared"

# History: the release is no longer installed, and the master file holds
# the removal by jsmith.
QMXHIST_BASEDIR=$store "$tool" -e -t PR Orvell V9.0.0.0 && installed=0 || installed=$?
[ "$installed" = 0 ] || fail "tool still sees Orvell 9.0 installed (exit $installed)"
tr '\a' '|' <"$store/Veldmark/history/master-0.0" | grep -q '|O=2|.*|UN=jsmith|' \
  || fail "no removal by jsmith in the master file: $(tr '\a' '|' <"$store/Veldmark/history/master-0.0")"
grep -q 'SetupAssist.DLL -- Entering RemoveVersion' "$work/trace.txt" || fail "no trace"

# A release whose log tool is gone cannot lose its folder. Asked whether to
# unregister it anyway, the user first says No (nothing changes but the one
# save set), tries again (no second save set) and then says Yes: the release
# is unregistered with its folder left, and the global clean-up takes it.
rm -rf "$m"
copy_machine "$examples"
ln -s "$histdll" "$m/C/WINDOWS/system32/qmxhist.dll"
rm "$m/D/orvman/9.0/bin/jlog.exe"
QMXHIST_BASEDIR=$store "$tool" -k >/dev/null
QMXHIST_BASEDIR=$store "$tool" -a I -p Orvell -v V9.0.0.0 -t PR -n installer
printf '%s\n' 'RemoveVersion 1 "9.0" "D:\setup" 0 1 1 "jsmith"' >"$work/half.txt"
for answer in 2 2 1; do
  echo "click $answer" >"$work/half-ui.txt"
  "$engine" --machine "$m" --ui-script "$work/half-ui.txt" --transcript "$work/half-$answer.jsonl" \
    "$setupassist" "$work/half.txt" >"$work/half.out"
  grep -q '"title":"Confirm Unregister"' "$work/half-$answer.jsonl" || fail "not asked to unregister"
  grep -qF 'its directory D:\\orvman\\9.0 is still there' "$work/half-$answer.jsonl" ||
    fail "the question does not name the folder"
  [ -d "$m/D/orvman/9.0/bin" ] || fail "release folder gone"
  if [ "$answer" = 2 ]; then
    grep -qx 'RemoveVersion -> -8' "$work/half.out" || fail "No: $(cat "$work/half.out")"
    grep -qi 'Orvell\\Releases\\9.0\]' "$m/registry.reg" || fail "No: Releases\\9.0 removed"
    QMXHIST_BASEDIR=$store "$tool" -e -t PR Orvell V9.0.0.0 >/dev/null && st=0 || st=$?
    [ "$st" = 1 ] || fail "No: the history no longer has 9.0 installed"
  fi
done
grep -qx 'RemoveVersion -> 0' "$work/half.out" || fail "Yes: $(cat "$work/half.out")"
[ "$(ls "$m/D/orvman/Save9.0")" = "config.001
devices.001
jlog-h.001
left-behind.txt
orvellrc.001
rawlog.001" ] || fail "save sets: $(ls "$m/D/orvman/Save9.0")"
! grep -qi 'Orvell\\Releases\\9.0\]' "$m/registry.reg" || fail "Yes: Releases\\9.0 still registered"
! grep -q '"RELEASE"="9.0"' "$m/registry.reg" || fail "Yes: database still names 9.0"
[ "$(QMXHIST_BASEDIR=$store "$tool" -q -s r)" = "Orvell  9.0 I
Orvell  9.0 U" ] || fail "Yes: master file $(QMXHIST_BASEDIR=$store "$tool" -q -s r)"
grep -q ' Unregistered by jsmith; directory D:\\orvman\\9.0 left behind (save set 001)' \
  "$m/D/orvman/Save9.0/left-behind.txt" || fail "Yes: no note of the folder left behind"
printf '%s\n' 'GlobalOrvellCleanUp "D:\setup"' | "$engine" --machine "$m" "$setupassist" - >"$work/clean.out"
grep -qx 'GlobalOrvellCleanUp -> 0' "$work/clean.out" || fail "clean-up: $(cat "$work/clean.out")"
[ ! -e "$m/D/orvman" ] || fail "the folder left behind survived the global clean-up"

# The same in the Remove Previous Versions dialog, full-uninstall mode: once
# the release is unregistered the list is empty, and Remove Orvell From
# System takes the rest, the folder left behind included.
rm -rf "$m"
copy_machine "$examples"
ln -s "$histdll" "$m/C/WINDOWS/system32/qmxhist.dll"
rm "$m/D/orvman/9.0/bin/jlog.exe"
cat >"$work/rpv-ui.txt" <<'UI'
select 1011 0
click 1009
click 1
type 1039 "jsmith"
click 1
click 1
click 2
click 1
UI
printf '%s\n' 'RemovePreviousVersions "" "D:\setup" 1 "T9.0.0.0" ""' |
  "$engine" --machine "$m" --ui-script "$work/rpv-ui.txt" --transcript "$work/rpv.jsonl" \
    "$setupassist" - >"$work/rpv.out"
grep -qx 'RemovePreviousVersions -> 10' "$work/rpv.out" || fail "dialog: $(cat "$work/rpv.out")"
[ "$(sed -nE 's/.*"event":"dialog".*"title":"([^"]*)".*/\1/p' "$work/rpv.jsonl" | tr '\n' '|')" = \
  "Remove Previous Versions|Confirm Remove|Request User ID|Confirm Unregister|Remove Orvell From System|" ] ||
  fail "dialogs: $(grep '"event":"dialog"' "$work/rpv.jsonl")"
[ ! -e "$m/D/orvman" ] || fail "dialog: D:\\orvman survived the global clean-up"
echo "ok"
