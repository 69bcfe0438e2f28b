#!/bin/sh
# The same uninstaller hook in SetupAssist, through the stand-in setup
# engine: tokens after "^", the removal recorded in the machine's history
# store (read back with the qmxhist tool), no ODBC step and no program even
# when the command line names them. Also SetupAssist's own error texts.
#   e2e_odbc_uninstall_setupassist.sh ENGINE SETUPASSIST_SO LIBQMXHIST_SO QMXHIST_TOOL FIXTURES
set -eu
engine=$1 setupassist=$2 histdll=$3 tool=$4 fixtures=$5

. "$(dirname "$0")/e2e_lib.sh"
m=$work/machine
mkdir -p "$m/C/WINDOWS/system32" "$m/C/Drv"
printf '[machine]\nwindows = C:\\WINDOWS\nsystem = C:\\WINDOWS\\system32\ncurrent = C:\\\n\n[drives]\nC = fixed\n' \
  >"$m/machine.ini"
ln -s "$histdll" "$m/C/WINDOWS/system32/qmxhist.dll"
printf '#!/bin/sh\ntouch "$QMX_MACHINE/ran"\n' >"$m/C/Drv/clean.exe"
chmod +x "$m/C/Drv/clean.exe"
store="$m/C/WINDOWS"
printf 'type 1039 "jsmith"\nclick 1\n' >"$work/user.txt"

"$engine" --machine "$m" "$setupassist" "$fixtures/install.txt" >"$work/install.out"
cat >"$work/expected.out" <<'OUT'
WriteToQMXHistoryFile -> 0
DecodeHistoryError -> 0
  arg 1: "No status defined in version string"
DecodeHistoryError -> 0
  arg 1: "Unknow error code"
OUT
cmp -s "$work/install.out" "$work/expected.out" || fail "install script: $(cat "$work/install.out")"
QMXHIST_BASEDIR=$store "$tool" -e -t PR orvell V9.0.0.3 && installed=0 || installed=$?
[ "$installed" = 1 ] || fail "tool does not see orvell 9.0 installed (exit $installed)"

# "~" is QmxSetup's separator: SetupAssist finds no product and records nothing.
"$engine" --machine "$m" --ui-script "$work/user.txt" --transcript "$work/tilde.jsonl" \
  --command-line 'C:\WINDOWS\IsUninst.exe~Orvell~9.0~C:\Drv~clean.exe' \
  "$setupassist" "$fixtures/uninstall.txt" >"$work/tilde.out"
grep -q '^UninstInitialize -> 0$' "$work/tilde.out" || fail "hook failed: $(cat "$work/tilde.out")"
[ -e "$store/Veldmark/history/orvell-9.0" ] || fail "removal recorded from a ~ command line"
! grep -q '"event":"box"' "$work/tilde.jsonl" || fail "box shown for a ~ command line"

"$engine" --machine "$m" --ui-script "$work/user.txt" --transcript "$work/caret.jsonl" \
  --command-line 'C:\WINDOWS\IsUninst.exe^Orvell^9.0^C:\Drv^clean.exe' \
  "$setupassist" "$fixtures/uninstall.txt" >"$work/caret.out"
grep -q '^UninstInitialize -> 0$' "$work/caret.out" || fail "hook failed: $(cat "$work/caret.out")"
grep -q '^UninstUnInitialize -> 0$' "$work/caret.out" || fail "UninstUnInitialize failed"
! grep -q '"event":"box"' "$work/caret.jsonl" || fail "boxes shown: $(grep '"event":"box"' "$work/caret.jsonl")"
QMXHIST_BASEDIR=$store "$tool" -e -t PR orvell V9.0.0.3 && installed=0 || installed=$?
[ "$installed" = 0 ] || fail "tool still sees orvell 9.0 installed (exit $installed)"
tr '\a' '|' <"$store/Veldmark/history/master-0.0" | grep -q '|O=2|.*|UN=jsmith|' \
  || fail "no removal by jsmith in the master file"
[ ! -e "$m/ran" ] || fail "SetupAssist ran the program of the command line"
echo "ok"
