#!/usr/bin/env bash
# Installs qmxhist as its users do (Release build, cmake --install --prefix),
# moves the installed tree elsewhere, and builds hist/examples/hist_demo.c
# against it three ways: pkg-config --static (cc -static), pkg-config (shared
# library), and find_package(qmxhist). Each program then records and reads
# back a store in a temporary folder named by QMXHIST_BASEDIR.
# Usage: run.sh <source dir> <C compiler> <C++ compiler> [compiler launcher]
set -euo pipefail
src=$(realpath "$1") cc=$2 cxx=$3 launcher=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -nE 's/^project\(qmxhist VERSION ([0-9.]+).*/\1/p' "$src/CMakeLists.txt")

. "$(dirname "$0")/consumers.sh"

echo "== build and install (product version $version)"
launch=()
[[ -n $launcher ]] && launch=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQMXHIST_TESTS=OFF \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${launch[@]}" >/dev/null
cmake --build "$work/build" --target qmxhist_installed >/dev/null
cmake --install "$work/build" --prefix "$work/staged" >/dev/null
# Relocatable: nothing may remember where it was installed.
mv "$work/staged" "$work/prefix"
P=$work/prefix
echo "== installed, then moved to $P"
(cd "$P" && find . \( -type l -printf '%p -> %l\n' \) -o \( -type f -printf '%p\n' \) | sort)

! find "$P" -name '*windows*' | grep . || fail "the Windows flavour was installed"
pc=$(find "$P" -name qmxhist.pc)
export PKG_CONFIG_PATH=${pc%/*}
libdir=$(pkg-config --variable=libdir qmxhist)
[[ $(readlink "$libdir/libqmxhist.so") == libqmxhist.so.1 ]] || fail "libqmxhist.so does not link to libqmxhist.so.1"
[[ $(readlink "$libdir/libqmxhist.so.1") == libqmxhist.so.1.* ]] || fail "libqmxhist.so.1 does not link to libqmxhist.so.1.x.y"
readelf -d "$libdir/libqmxhist.so.1" | grep -q 'SONAME.*\[libqmxhist\.so\.1\]' || fail "soname is not libqmxhist.so.1"
[[ $(pkg-config --modversion qmxhist) == "$version" ]] || fail "pkg-config version is not $version"
[[ $("$P/bin/qmxhist" -version) == "V$version" ]] || fail "qmxhist -version is not V$version"
[[ $("$P/bin/qmxhist" --version) == "qmxhist $version" ]] || fail "qmxhist --version is not qmxhist $version"
for page in man1/qmxhist.1 man3/qmxhist.3 man5/qmxhist.5; do
    grep -q "^\.TH .*\"qmxhist $version\"" "$P/share/man/$page" || fail "$page does not carry version $version"
done
[[ -f $P/share/bash-completion/completions/qmxhist ]] || fail "no bash completion"

check_consumers "${pc%/*}" "$P"
