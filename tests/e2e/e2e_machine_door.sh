#!/bin/sh
# The simulated machine is the only door to the host. On a copy of the
# example machine whose Windows directory is D:\WINNT, release 9.0 is
# removed while a link planted where the log tool's report goes
# (D:\orvman\Save9.0\jlog-h.001) leads out of the machine: the report is not
# written through it, nothing appears outside (the removal stops before it
# deletes anything, as it does whenever the log tool cannot run), and the
# history store is the one in D:\WINNT.
#   e2e_machine_door.sh ENGINE SETUPASSIST_SO LIBQMXHIST_SO EXAMPLES FIXTURES
set -eu
engine=$1 setupassist=$2 histdll=$3 examples=$4 fixtures=$5

. "$(dirname "$0")/e2e_lib.sh"

copy_machine "$examples"
sed -i 's/^windows = .*/windows = D:\\WINNT/; s/^system = .*/system = D:\\WINNT\\system32/' "$m/machine.ini"
mkdir -p "$m/D/WINNT/system32" "$m/D/orvman/Save9.0" "$work/outside"
ln -s "$histdll" "$m/D/WINNT/system32/qmxhist.dll"
ln -s "$work/outside/jlog-h.001" "$m/D/orvman/Save9.0/jlog-h.001"
: >"$m/servers-running"

"$engine" --machine "$m" --ui-script "$fixtures/ui.txt" --transcript "$work/ui.jsonl" \
  "$setupassist" "$fixtures/remove.txt" >"$work/out.txt" || true

[ -z "$(ls -A "$work/outside")" ] || fail "written outside the machine: $(ls -A "$work/outside")"
[ -L "$m/D/orvman/Save9.0/jlog-h.001" ] || fail "the planted link was replaced"
grep -q "Can't launch JLOG" "$work/ui.jsonl" || fail "the removal did not reach the log tool"
[ -d "$m/D/orvman/9.0" ] || fail "release folder removed without its report"
history=$m/D/WINNT/Veldmark/history
tr '\a' '|' <"$history/master-0.0" | grep -q '|O=1|.*|UN=installer|' \
  || fail "the install of 9.0 is not in D:\\WINNT's master file: $(cat "$work/out.txt")"
[ ! -e "$m/C/WINDOWS/Veldmark" ] || fail "a store was made in C:\\WINDOWS"
echo "ok"
