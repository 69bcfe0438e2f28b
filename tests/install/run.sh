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
demo=$src/hist/examples/hist_demo.c

exec 3>&1
show() { printf '$ %s\n' "$*" >&3; "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== build and install (product version $version)"
launch=()
[[ -n $launcher ]] && launch=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQMXHIST_TESTS=OFF \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${launch[@]}" >/dev/null
cmake --build "$work/build" --target qmxhist qmxhist_static qmxhist_posix_shared >/dev/null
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
reallib=$(realpath "$libdir/libqmxhist.so.1")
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

# Runs a consumer on a fresh store; it must find the POSIX store there.
run() {
    local exe=$1 store=$work/store-${1##*/}
    QMXHIST_BASEDIR=$store "$exe" >"$work/out" || { cat "$work/out"; fail "$exe failed"; }
    tail -n 1 "$work/out"
    [[ -f $store/Veldmark/history/orvell-9.0 ]] || fail "$exe did not write to \$QMXHIST_BASEDIR"
}
loads() { realpath "$(ldd "$1" | sed -nE 's/.*libqmxhist\.so\.1 => ([^ ]+).*/\1/p')"; }
needs() { readelf -d "$1" | sed -nE 's/.*NEEDED.*\[(.*)\]/\1/p' | paste -sd' '; }

echo
echo "== 1. pkg-config --static"
show cc -std=c99 -pedantic -Wall -Werror -o "$work/demo-static" "$demo" \
    $(pkg-config --static --cflags --libs qmxhist) -static
[[ -z $(needs "$work/demo-static") ]] || fail "the static program needs $(needs "$work/demo-static")"
run "$work/demo-static"

echo
echo "== 2. pkg-config (shared)"
show cc -std=c99 -pedantic -Wall -Werror -o "$work/demo-shared" "$demo" \
    $(pkg-config --cflags --libs qmxhist) -Wl,-rpath,"$libdir"
echo "needs: $(needs "$work/demo-shared")"
[[ " $(needs "$work/demo-shared") " == *" libqmxhist.so.1 "* ]] || fail "not linked to libqmxhist.so.1"
[[ $(loads "$work/demo-shared") == "$reallib" ]] || fail "does not load the installed library"
run "$work/demo-shared"

echo
echo "== 3. find_package(qmxhist)"
show cmake -S "$src/tests/install" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$P" \
    -DDEMO_SOURCE="$demo" >"$work/configure.log"
grep 'found qmxhist' "$work/configure.log"
show cmake --build "$work/consumer" >/dev/null
echo "needs: $(needs "$work/consumer/hist_demo")"
[[ " $(needs "$work/consumer/hist_demo") " == *" libqmxhist.so.1 "* ]] || fail "not linked to libqmxhist.so.1"
[[ $(loads "$work/consumer/hist_demo") == "$reallib" ]] || fail "does not load the installed library"
run "$work/consumer/hist_demo"
