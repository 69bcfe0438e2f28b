#!/usr/bin/env bash
# e2e_outputs.sh BUILD_DIR OUT_DIR
# Runs every e2e test of BUILD_DIR one at a time and keeps what each left in
# its work folder (machine, registry, history files, traces, transcripts,
# engine output) under OUT_DIR/<test>, with the work, build and source paths,
# dates, times, process ids and the padding of over-long paths masked (its
# length follows the work folder's). Two builds' OUT_DIRs then compare byte for byte:
#   scripts/e2e_outputs.sh build-before /tmp/a; scripts/e2e_outputs.sh build/asan /tmp/b
#   diff -r /tmp/a /tmp/b
set -uo pipefail
build=$(realpath "$1")
src=$(sed -n "s/^CMAKE_HOME_DIRECTORY:INTERNAL=//p" "$build/CMakeCache.txt")
out=$(realpath -m "$2")
runs=$out.runs
rm -rf "$out" "$runs" "$out.shim"
mkdir -p "$out" "$runs"
# The tests remove their work folder on exit; an rm first on PATH keeps it,
# and only it.
shim=$out.shim
mkdir -p "$shim"
cat >"$shim/rm" <<'SHIM'
#!/bin/sh
if [ "$#" -ge 2 ] && [ "$1" = -rf ] && [ "$(dirname -- "$2")" = "$TMPDIR" ]; then exit 0; fi
exec /bin/rm "$@"
SHIM
chmod +x "$shim/rm"
export PATH="$shim:$PATH"
status=0
for t in $(ctest --test-dir "$build" -N -R '^e2e_' | sed -n 's/^ *Test *#[0-9]*: //p'); do
  mkdir -p "$runs/$t"
  if ! TMPDIR="$runs/$t" ctest --test-dir "$build" -R "^$t\$" >"$runs/$t.log" 2>&1; then
    echo "failed: $t (log: $runs/$t.log)" >&2
    status=1
  fi
  for w in "$runs/$t"/*/; do
    [ -d "$w" ] || continue
    w=${w%/}
    cp -a "$w" "$out/$t"
    command rm -f "$out/$t"/*.pid
    # The store lock holds its last writer's process id.
    find "$out/$t" -name history.lock -type f -exec sh -c 'for f; do echo "@PID@" >"$f"; done' sh {} +
    # Links the tests plant point into the build; what they point at is setup.
    find "$out/$t" -type l -exec sh -c 'for l; do command rm "$l"; echo "a link" >"$l"; done' sh {} +
    find "$out/$t" -type f -print0 | while IFS= read -r -d '' f; do
      grep -Iq . "$f" 2>/dev/null || continue
      sed -i -E -e "s#$w#@WORK@#g" -e "s#$build#@BUILD@#g" -e "s#$src#@SOURCE@#g" \
        -e 's#[0-9]{4}-[0-9]{2}-[0-9]{2}#@DATE@#g' -e 's#[0-9]{2}/[0-9]{2}/[0-9]{4}#@DATE@#g' \
        -e 's#[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?#@TIME@#g' \
        -e 's#D=[0-9]{2}/[0-9]{2}/[0-9]{2}#D=@DATE@#g' -e 's#T=[0-9]{2}:[0-9]{2}#T=@TIME@#g' \
        -e 's#[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}#@DATE@ @TIME@#g' \
        -e 's#a{20,}#@PADDING@#g' "$f"
    done
  done
done
command rm -rf "$runs" "$shim"
exit $status
