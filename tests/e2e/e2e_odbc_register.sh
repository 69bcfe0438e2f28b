#!/bin/sh
# README's example of RegisterDriver and UnRegisterDriver through unixODBC's
# installer library, run as printed (only the build and machine folders are
# the test's own): what odbcinst shows must be what README shows, and the
# system's driver list is never touched.
#   e2e_odbc_register.sh SOURCE_DIR BUILD_DIR
set -eu
src=$1 build=$2
. "$(dirname "$0")/e2e_lib.sh"

m=$work/odbc
readme_block "$src" e2e_odbc_register "$build" "$m"
system_list() { cat /etc/odbcinst.ini 2>/dev/null || echo "no /etc/odbcinst.ini"; }
system_list >"$work/system-before.txt"
(cd "$src" && env -u ODBCSYSINI -u ODBCINSTINI -u ODBCINI sh "$work/block.sh") >"$work/out.txt" 2>"$work/err.txt" \
  || fail "block failed: $(cat "$work/err.txt")"
cmp -s "$work/out.txt" "$work/expected.txt" \
  || fail "output differs from README:
$(diff "$work/expected.txt" "$work/out.txt")"
[ ! -s "$work/err.txt" ] || fail "block wrote to standard error: $(cat "$work/err.txt")"

[ -f "$m/odbcinst.ini" ] || fail "the driver list was not in the machine folder"
! grep -q 'OrvSQL' "$m/odbcinst.ini" || fail "driver left: $(cat "$m/odbcinst.ini")"
system_list | cmp -s - "$work/system-before.txt" || fail "/etc/odbcinst.ini changed"
echo "odbc register: ok"
