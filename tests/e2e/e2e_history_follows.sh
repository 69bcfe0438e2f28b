#!/bin/sh
# A release whose history has a service pack on record still gets its
# removal and its default changes recorded, whichever way they come: the
# version removal, a removal record written by a script through either
# library, the uninstaller hook, and Set Default. Each road runs on a fresh
# copy of the example machine and is read back with the qmxhist tool.
#   e2e_history_follows.sh ENGINE SETUPASSIST_SO QMXSETUP_SO LIBQMXHIST_SO QMXHIST_TOOL EXAMPLES
set -eu
engine=$1 setupassist=$2 qmxsetup=$3 histdll=$4 tool=$5 examples=$6

. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/e2e_roads_lib.sh"

# fresh_machine ROAD: a fresh road with release 9.0 recorded at service
# pack 0 and then at service pack 1.
fresh_machine() {
  fresh_road "$1"
  hist -a I -p Orvell -v V9.0.1.0 -t SP -n installer
}
run() {  # run LIBRARY SCRIPT-LINE [engine options]: one export call, and no box
  call_export "$@"
  no_boxes
}

# The master file lists the removal of 9.0 by dana, the tool no longer
# sees 9.0 installed, and no version of it is the latest.
removed() {
  hist -q -s r >"$work/$road.master"
  printf 'Orvell  9.0 I\nOrvell  9.0 U\n' | cmp -s - "$work/$road.master" ||
    fail "$road: master file $(cat "$work/$road.master")"
  tr '\a' '|' <"$m/C/WINDOWS/Veldmark/history/master-0.0" | tail -1 | grep -q '|O=2|.*|UN=dana|' ||
    fail "$road: the removal is not dana's"
  [ -z "$(hist -q)" ] || fail "$road: still installed: $(hist -q)"
  hist -y Orvell >"$work/$road.latest" && st=0 || st=$?
  [ "$st" = 1 ] || fail "$road: latest version $(cat "$work/$road.latest") (exit $st)"
}

# RemoveVersion of the default release (servers not running).
fresh_machine remove_version
run "$setupassist" 'RemoveVersion 1 "9.0" "D:\setup" 0 0 1 "dana"'
grep -qx 'RemoveVersion -> 0' "$work/$road.out" || fail "$road: $(cat "$work/$road.out")"
[ ! -e "$m/D/orvman/9.0" ] || fail "$road: the release folder is still there"
removed

# A removal record written by a script, through each library, at the
# version of the service pack before the one installed last.
for lib in "$setupassist" "$qmxsetup"; do
  fresh_machine "script_$(basename "$lib" .so)"
  hist -a I -p Orvell -v V9.0.2.0 -t SP -n installer
  run "$lib" 'WriteToQMXHistoryFile "Orvell" "V9.0.1.0" "PR" "U" "dana" "" "" "" "" "" "" "" "" ""'
  grep -qx 'WriteToQMXHistoryFile -> 0' "$work/$road.out" || fail "$road: $(cat "$work/$road.out")"
  removed
done

# The uninstaller hook with the release's base version.
fresh_machine uninstaller
printf 'type 1039 "dana"\nclick 1\n' >"$work/user.txt"
run "$setupassist" 'UninstInitialize null null 0' --ui-script "$work/user.txt" \
  --command-line 'C:\WINDOWS\IsUninst.exe^Orvell^U9.0.0.0'
grep -qx 'UninstInitialize -> 0' "$work/$road.out" || fail "$road: $(cat "$work/$road.out")"
removed

# Set Default: the change shows in the release's history.
fresh_machine set_default
run "$setupassist" 'SetDefaultVersion "D:\orvman" "9.0" "8.2" "dana"'
grep -qx 'SetDefaultVersion -> 0' "$work/$road.out" || fail "$road: $(cat "$work/$road.out")"
hist -s ronc Orvell 9.0 >"$work/$road.hist"
cat >"$work/$road.want" <<'OUT'
PR-V9.0.0.0     Op: I Installer: installer
SP-V9.0.1.0     Op: I Installer: installer
CU-U9.0.0.0     Op: I Installer: dana Comment: Switched from 8.2 to 9.0
OUT
sed -E 's/ +Comment:/ Comment:/' "$work/$road.hist" | cmp -s - "$work/$road.want" ||
  fail "$road: history of 9.0: $(cat "$work/$road.hist")"
echo "ok"
