#!/bin/sh
# Uninstall of the SQL driver package through the stand-in setup engine:
# the removal is recorded in the machine's history store (read back with the
# qmxhist tool), what _UNODBC.LOG lists leaves the ODBC configuration of the
# host's real installer library, and the package's clean-up program runs.
#   e2e_odbc_uninstall.sh ENGINE QMXSETUP_SO LIBQMXHIST_SO QMXHIST_TOOL ODBCINST_SO FIXTURES
set -eu
engine=$1 qmxsetup=$2 histdll=$3 tool=$4 odbcinst=$5 fixtures=$6

. "$(dirname "$0")/e2e_lib.sh"
m=$work/machine
mkdir -p "$m/C/WINDOWS/system32" "$m/C/Drv" "$work/odbc"
printf '[machine]\nwindows = C:\\WINDOWS\nsystem = C:\\WINDOWS\\system32\ncurrent = C:\\\n\n[drives]\nC = fixed\n' \
  >"$m/machine.ini"
ln -s "$histdll" "$m/C/WINDOWS/system32/qmxhist.dll"
ln -s "$odbcinst" "$m/C/WINDOWS/system32/ODBCCP32.DLL"
cp "$fixtures/_UNODBC.LOG" "$fixtures/clean.exe" "$m/C/Drv/"

# The installer library reads and writes only this configuration.
export ODBCSYSINI="$work/odbc" ODBCINSTINI=odbcinst.ini ODBCINI="$work/odbc/odbc.ini" HOME="$work/odbc"
printf '[OrvSQL Sample]\nDriver=OrvSQL Driver 32bit\n\n[Other Source]\nDriver=Other Driver\n' \
  >"$work/odbc/odbc.ini"
printf '[Other Driver]\nDriver=/opt/other.so\nUsageCount=1\n\n' >"$work/odbc/odbcinst.ini"
# The host's installer library keeps allocations for the life of the
# process; the engine loads it, so leak reports at exit would be its.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

"$engine" --machine "$m" --transcript "$work/install.jsonl" "$qmxsetup" "$fixtures/install.txt" \
  >"$work/install.out"
grep -q '^RegisterDriver -> 1$' "$work/install.out" || fail "driver not registered: $(cat "$work/install.out")"
grep -q '^WriteToQMXHistoryFile -> 0$' "$work/install.out" || fail "install not recorded"
grep -q '^\[OrvSQL Driver 32bit\]$' "$work/odbc/odbcinst.ini" || fail "no driver in odbcinst.ini"

store="$m/C/WINDOWS"
QMXHIST_BASEDIR=$store "$tool" -e -t PR OrvSQL-ODBC V1.0.0.1 && installed=0 || installed=$?
[ "$installed" = 1 ] || fail "tool does not see the release installed (exit $installed)"

"$engine" --machine "$m" --ui-script "$fixtures/user.txt" --transcript "$work/uninstall.jsonl" \
  --command-line 'C:\WINDOWS\IsUninst.exe -f C:\Drv\orvsql.isu~OrvSQL-ODBC~V1.0.0.1~C:\Drv~clean.exe~/q /s' \
  "$qmxsetup" "$fixtures/uninstall.txt" >"$work/uninstall.out"
grep -q '^UninstInitialize -> 0$' "$work/uninstall.out" || fail "hook failed: $(cat "$work/uninstall.out")"
grep -q '^UninstUnInitialize -> 0$' "$work/uninstall.out" || fail "UninstUnInitialize failed"
! grep -q '"event":"box"' "$work/uninstall.jsonl" || fail "boxes shown: $(grep '"event":"box"' "$work/uninstall.jsonl")"
[ "$(grep -c '"event":"dialog".*Request User ID' "$work/uninstall.jsonl")" = 2 ] \
  || fail "the Request User ID dialog was not asked twice"

# The history store: the release is gone and the master file holds the
# removal by the user who gave their name.
QMXHIST_BASEDIR=$store "$tool" -e -t PR OrvSQL-ODBC V1.0.0.1 && installed=0 || installed=$?
[ "$installed" = 0 ] || fail "tool still sees the release installed (exit $installed)"
[ ! -e "$store/Veldmark/history/orvsql-odbc-1.0" ] || fail "release history file left behind"
QMXHIST_BASEDIR=$store "$tool" -q >"$work/products.out" 2>&1 || true
! grep -qi 'orvsql-odbc' "$work/products.out" || fail "product still listed: $(cat "$work/products.out")"
tr '\a' '|' <"$store/Veldmark/history/master-0.0" | grep -q '|O=2|.*|UN=jsmith|' \
  || fail "no removal by jsmith in the master file"

# The ODBC configuration: the driver and its listed data source are gone,
# everything else stays.
! grep -q 'OrvSQL' "$work/odbc/odbcinst.ini" || fail "driver left in odbcinst.ini: $(cat "$work/odbc/odbcinst.ini")"
! grep -q '^\[OrvSQL Sample\]' "$work/odbc/odbc.ini" || fail "data source left in odbc.ini"
grep -q '^\[Other Driver\]' "$work/odbc/odbcinst.ini" || fail "unlisted driver removed"
grep -q '^\[Other Source\]' "$work/odbc/odbc.ini" || fail "unlisted data source removed"

# The clean-up program ran in the package folder, hidden, with its arguments.
[ -f "$m/cleaned.txt" ] || fail "clean-up program did not run"
grep -qx 'args: /q /s' "$m/cleaned.txt" || fail "wrong arguments: $(cat "$m/cleaned.txt")"
grep -qx "dir: $m/C/Drv" "$m/cleaned.txt" || fail "wrong directory: $(cat "$m/cleaned.txt")"
grep -qx 'window: hidden' "$m/cleaned.txt" || fail "window not hidden"
echo "ok"
