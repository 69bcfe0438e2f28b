#!/bin/sh
# After every removal road below, the machine (registry, folders, save sets)
# and the history (read with the qmxhist tool) say the same thing, and a
# removal that could not finish says so in its result and a box.
#   e2e_removal_agrees.sh ENGINE SETUPASSIST_SO QMXSETUP_SO LIBQMXHIST_SO QMXHIST_TOOL EXAMPLES
set -eu
engine=$1 setupassist=$2 qmxsetup=$3 histdll=$4 tool=$5 examples=$6

. "$(dirname "$0")/e2e_lib.sh"
. "$(dirname "$0")/e2e_roads_lib.sh"

run() {  # run LIBRARY SCRIPT-LINE [engine options]: one export call, whatever it answers
  call_export "$@" 2>"$work/$road.err" || true
}
answered() { grep -qx "$1" "$work/$road.out" || fail "$road: $(cat "$work/$road.out" "$work/$road.err")"; }
boxes() { grep -c '"event":"box"' "$work/$road.jsonl" || true; }
registered() { grep -qi "Orvell\\\\Releases\\\\$1\\]" "$m/registry.reg"; }
installed() {  # installed RELEASE: 0 when the tool sees it installed
  hist -e -t PR Orvell "V$1.0.0" >/dev/null && st=0 || st=$?
  [ "$st" != 0 ]
}

# A release key with a subkey goes whole.
fresh_road subkey
printf '\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Releases\\9.0\\Components]\n"Server"="1"\n' \
  >>"$m/registry.reg"
run "$setupassist" 'RemoveVersion 1 "9.0" "D:\setup" 0 0 1 "dana"'
answered 'RemoveVersion -> 0'
no_boxes
! registered 9.0 || fail "$road: Releases\\9.0 still registered"
! grep -qi 'Releases\\9.0\\Components' "$m/registry.reg" || fail "$road: its subkey survived"
[ ! -e "$m/D/orvman/9.0" ] || fail "$road: folder still there"
! installed 9.0 || fail "$road: the history still has 9.0"

# A registry that cannot be written: nothing is stopped, saved or deleted,
# the failure is the result, and the history still has the release.
fresh_road read_only
sed -i '1a"Stray"="value outside a key"' "$m/registry.reg"
run "$setupassist" 'RemoveVersion 1 "9.0" "D:\setup" 0 0 1 "dana"'
! grep -qx 'RemoveVersion -> 0' "$work/$road.out" || fail "$road: answered 0"
[ "$(boxes)" -ge 1 ] || fail "$road: no box"
[ -d "$m/D/orvman/9.0/bin" ] || fail "$road: the folder went though the release stays registered"
[ ! -e "$m/D/orvman/Save9.0" ] || fail "$road: files saved for a removal that cannot finish"
registered 9.0 || fail "$road: Releases\\9.0 gone"
installed 9.0 || fail "$road: the history lost 9.0"

# 8.1A and 8.1B share the history release 8.1: it stays installed until the
# last of them goes.
fresh_road letters
for r in 8.1A 8.1B; do
  cp -r "$m/D/orvman/9.0" "$m/D/orvman/$r"
  printf '\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brynd\\Orvell\\Releases\\%s]\n"ORVROOT"="D:\\\\orvman\\\\%s"\n' \
    "$r" "$r" >>"$m/registry.reg"
  run "$setupassist" "WriteToQMXHistoryFile \"Orvell\" \"V$r.0.0\" \"PR\" \"I\" \"installer\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\""
  answered 'WriteToQMXHistoryFile -> 0'
done
run "$setupassist" 'RemoveVersion 1 "8.1A" "D:\setup" 0 0 0 "dana"'
answered 'RemoveVersion -> 0'
! registered 8.1A || fail "$road: 8.1A still registered"
registered 8.1B || fail "$road: 8.1B gone"
installed 8.1 || fail "$road: removing 8.1A ended 8.1's history while 8.1B is registered: $(hist -q -s r)"
run "$setupassist" 'RemoveVersion 1 "8.1B" "D:\setup" 0 0 0 "dana"'
answered 'RemoveVersion -> 0'
! installed 8.1 || fail "$road: 8.1 still installed after its last release went"
installed 9.0 || fail "$road: 9.0 lost"

# A product installed below the recorded service pack leaves the history
# saying one thing: the latest version, the pack query and the fixes list
# agree on service pack 2.
fresh_road lower_pack
hist -a I -p Orvell -v V9.0.2.0 -t SP -n installer
run "$qmxsetup" 'WriteToQMXHistoryFile "Orvell" "V9.0.1.5" "PR" "I" "dana" "" "" "" "" "" "" "" "" ""'
answered 'WriteToQMXHistoryFile -> 0'
no_boxes
[ "$(hist -y Orvell)" = "Orvell V9.0.2.0 " ] || fail "$road: latest $(hist -y Orvell)"
hist -e -t SP Orvell V9.0.2 >/dev/null && st=0 || st=$?
[ "$st" = 1 ] || fail "$road: service pack 2 installed? exit $st"
hist -s f Orvell V9.0 >"$work/$road.items"
! grep -q 'V9.0.1.5' "$work/$road.items" || fail "$road: installed items $(cat "$work/$road.items")"
grep -q '^SP-V9.0.2.0' "$work/$road.items" || fail "$road: installed items $(cat "$work/$road.items")"

# The global clean-up while 9.0 is still registered records its removal.
fresh_road cleanup
run "$setupassist" 'GlobalOrvellCleanUp "D:\setup"'
answered 'GlobalOrvellCleanUp -> 0'
! registered 9.0 || fail "$road: 9.0 still registered"
! installed 9.0 || fail "$road: the history still lists $(hist -q)"
[ -z "$(hist -q)" ] || fail "$road: still installed: $(hist -q)"

# A removal killed inside the removal script, after bin went and before the
# rest did, finishes quietly when run again: one save set, no box.
fresh_road crash
mv "$m/D/setup/remove.bat" "$work/remove.bat"
cat >"$m/D/setup/remove.bat" <<'BAT'
#!/bin/sh
rm -rf "$QMX_MACHINE/D/orvman/9.0/bin"
kill -KILL "$PPID"
BAT
chmod +x "$m/D/setup/remove.bat"
run "$setupassist" 'RemoveVersion 1 "9.0" "D:\setup" 0 0 1 "dana"'
[ ! -s "$work/$road.out" ] || fail "$road: the engine was not killed: $(cat "$work/$road.out")"
[ -d "$m/D/orvman/9.0/files" ] && [ ! -e "$m/D/orvman/9.0/bin" ] || fail "$road: not half gone"
cp "$work/remove.bat" "$m/D/setup/remove.bat"
run "$setupassist" 'RemoveVersion 1 "9.0" "D:\setup" 0 0 1 "dana"'
answered 'RemoveVersion -> 0'
no_boxes
! grep -q '"title":"Confirm Unregister"' "$work/$road.jsonl" || fail "$road: asked to unregister"
[ "$(ls "$m/D/orvman/Save9.0" | tr '\n' ' ')" = "config.001 devices.001 jlog-h.001 orvellrc.001 rawlog.001 " ] ||
  fail "$road: save sets $(ls "$m/D/orvman/Save9.0")"
[ ! -e "$m/D/orvman/9.0" ] || fail "$road: folder still there"
! registered 9.0 || fail "$road: 9.0 still registered"
! installed 9.0 || fail "$road: the history still has 9.0"

# The folder already gone: 0, no box, no save set for nothing.
fresh_road gone
rm -rf "$m/D/orvman/9.0"
run "$setupassist" 'RemoveVersion 1 "9.0" "D:\setup" 0 0 1 "dana"'
answered 'RemoveVersion -> 0'
no_boxes
[ ! -e "$m/D/orvman/Save9.0" ] || fail "$road: save set $(ls "$m/D/orvman/Save9.0")"
! registered 9.0 || fail "$road: 9.0 still registered"
! installed 9.0 || fail "$road: the history still has 9.0"
echo "ok"
