#!/usr/bin/env bash
# The calling convention of every setup export as 32-bit x86 would build it:
# each export takes the Windows API convention (the callee removes the
# arguments) except QmxSetup's three ODBC exports, which leave that to the
# caller. Only 32-bit x86 tells the two apart, so the sources that define
# exports are compiled for it (no code, only clang's IR) against the host's
# headers; the host has no 32-bit C library, and its headers only need an
# empty stub list to stand in for one here.
#   setup_exports_i386.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/inc/gnu"
: >"$work/inc/gnu/stubs-32.h"

# The host's own system include list, used as is for the 32-bit target.
includes=(-isystem "$work/inc")
while read -r dir; do includes+=(-isystem "$dir"); done < <(
  clang++ -xc++ -E -v /dev/null 2>&1 | sed -n '/<\.\.\.> search starts here/,/End of search/{/^ /s/^ //p}')

cd "$src"
grep -l 'QMX_EXPORT' setup/common/src/*.cpp setup/product/src/*.cpp setup/driver/src/*.cpp |
  while read -r f; do
    clang++ -target i386-linux-gnu -std=c++20 -O0 -w "${includes[@]}" -Isetup/common/include \
      -Iplatform/include -Iui/include -Icommon/include -Isetup/product/src -Isetup/driver/src -S -emit-llvm \
      -o "$work/$(echo "$f" | tr / _).ll" "$f"
  done

caller_removes=" GetDriverTargetLocation RegisterDriver UnRegisterDriver "
fail=0
for name in $(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' setup/driver/QmxSetup.map \
                setup/product/SetupAssist.map | sort -u); do
  def=$(grep -h "^define .* @$name(" "$work"/*.ll | head -1 || true)
  if [ -z "$def" ]; then
    echo "$name: no definition found"; fail=1; continue
  fi
  if [[ $caller_removes == *" $name "* ]]; then want=caller; else want=callee; fi
  if [[ $def == *x86_stdcallcc* ]]; then got=callee; else got=caller; fi
  if [ "$got" != "$want" ]; then
    echo "$name: the $got removes the arguments, the $want should"; fail=1
  fi
done
exit $fail
