#!/bin/sh
# README's example of a release root and a setup folder with blanks, run as
# printed (only the build and machine folders are the test's own), then the
# machine is checked: servers stopped, report saved, release and orvman
# folders gone, the release's key gone.
#   e2e_blank_root.sh SOURCE_DIR BUILD_DIR
set -eu
src=$1 build=$2
. "$(dirname "$0")/e2e_lib.sh"

m=$work/blank
readme_block "$src" e2e_blank_root "$build" "$m"
(cd "$src" && sh "$work/block.sh") >"$work/out.txt" 2>"$work/err.txt" \
  || fail "block failed: $(cat "$work/err.txt")"
cmp -s "$work/out.txt" "$work/expected.txt" \
  || fail "output differs from README:
$(diff "$work/expected.txt" "$work/out.txt")"

[ ! -e "$m/servers-running" ] || fail "servers still running"
[ ! -e "$m/D/orvman" ] || fail "orvman folder left: $(ls -R "$m/D/orvman")"
[ -e "$m/D/My Setup/remove.bat" ] || fail "setup folder touched"
! grep -qi 'Releases\\9.0\]' "$m/registry.reg" || fail "Releases\\9.0 still registered"
grep -q 'launch' "$m/events.log" || fail "no program starts recorded"
grep -qF '"command_line":"\"D:\\orvman\\9.0 beta\\bin\\orvserv.exe\" -q"' "$m/events.log" \
  || fail "service tool's command line: $(grep orvserv "$m/events.log")"
grep -qF '"command_line":"\"D:\\My Setup\\remove.bat\" D:\\orvman"' "$m/events.log" \
  || fail "remove.bat's command line: $(grep remove.bat "$m/events.log")"
echo "blank root: ok"
