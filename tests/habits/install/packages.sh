#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source tree
# (dpkg-buildpackage -us -uc -b), runs lintian on them (no errors allowed),
# checks what each package holds, then unpacks libqmxhist1 and libqmxhist-dev
# into a scratch root, never the system, and builds and runs
# hist/examples/hist_demo.c against them as tests/habits/install/run.sh does against
# an installed tree.
# Usage: packages.sh <source dir>
set -euo pipefail
src=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/consumers.sh"

version=$(sed -nE 's/^project\(qmxhist VERSION ([0-9.]+).*/\1/p' "$src/CMakeLists.txt")
[[ $(dpkg-parsechangelog -l "$src/debian/changelog" -S Version) == "$version" ]] \
    || fail "debian/changelog's version is not the product version $version"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# The tree as committed and as edited, without build folders, so the source
# tree stays clean.
mkdir "$work/src"
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z -co --exclude-standard | xargs -0 -r sh -c 'for f; do if [ -e "$f" ]; then printf "%s\0" "$f"; fi; done' sh |
        tar --null -T - -cf -) | tar -C "$work/src" -xf -
else
    tar -C "$src" --exclude=./build --exclude=./demo-store -cf - . | tar -C "$work/src" -xf -
fi

echo "== dpkg-buildpackage -us -uc -b"
(cd "$work/src" && DEB_BUILD_OPTIONS="parallel=2 ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b) \
    >"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log"; fail "dpkg-buildpackage failed"; }
# Only what the packages hold is compiled: no test, benchmark, fuzz target or
# setup library.
! grep -E -- '-c [^ ]*/(tests|bench|fuzz|platform|machine|ui|testing|setup|setup_engine)/' \
    "$work/build.log" || fail "the package build compiled more than the packages hold"

deb() { echo "$work/${1}_${version}_${arch}.deb"; }
for p in qmxhist libqmxhist1 libqmxhist-dev; do
    echo
    echo "== $p"
    dpkg-deb -c "$(deb $p)" | awk '{ print $1, $6 ($7 == "" ? "" : " " $7 " " $8) }' | tee "$work/$p.list"
done

echo
echo "== lintian"
lintian -I --tag-display-limit 0 "$work/qmxhist_${version}_${arch}.changes" >"$work/lintian.log" 2>&1 || true
grep -v '^running with root privileges' "$work/lintian.log" || echo "(nothing to report)"
! grep -q '^E: ' "$work/lintian.log" || fail "lintian reports errors"

# Each file in the package it belongs to, the library in the multiarch folder.
holds() {
    local p=$1; shift
    for f; do
        grep -qE " \./$f( ->|$)" "$work/$p.list" || fail "$p does not hold $f"
    done
}
lib=usr/lib/$multiarch
holds qmxhist usr/bin/qmxhist usr/share/man/man1/qmxhist.1.gz usr/share/man/man5/qmxhist.5.gz \
    usr/share/bash-completion/completions/qmxhist
holds libqmxhist1 "$lib/libqmxhist.so.1" "$lib/libqmxhist.so.1.0.0"
holds libqmxhist-dev usr/include/qmxhist.h "$lib/libqmxhist.a" "$lib/libqmxhist.so" \
    "$lib/pkgconfig/qmxhist.pc" "$lib/cmake/qmxhist/qmxhistConfig.cmake" \
    usr/share/man/man3/qmxhist.3.gz
! grep -E '\.(so|a|h|pc)$' "$work/libqmxhist1.list" || fail "libqmxhist1 holds development files"
! grep -i windows "$work"/*.list || fail "the Windows flavour is packaged"
dpkg-deb -I "$(deb libqmxhist1)" symbols >"$work/symbols"
grep -q "^ HistOpen@QMXHIST_1.0 " "$work/symbols" || fail "libqmxhist1's symbols file: $(cat "$work/symbols")"

echo
echo "== the tool's postinst creates the store, twice, and keeps what it holds"
dpkg-deb -x "$(deb qmxhist)" "$work/tool"
dpkg-deb -e "$(deb qmxhist)" "$work/tool-control"
postinst() {
    PATH=$work/tool/usr/bin:$PATH QMXHIST_BASEDIR=$work/system sh "$work/tool-control/postinst" "$@"
}
mkdir "$work/system"
postinst configure || fail "the postinst failed on a machine without a store"
QMXHIST_BASEDIR=$work/system "$work/tool/usr/bin/qmxhist" -a I -p orvell -v T9.0.0.7 -t PR -n admin
postinst configure 11.0.0.0 || fail "the postinst failed on an upgrade"
[[ $(QMXHIST_BASEDIR=$work/system "$work/tool/usr/bin/qmxhist" -q) == "orvell  9.0 I" ]] ||
    fail "the postinst of an upgrade lost the history"
[[ ! -e $work/tool-control/postrm && ! -e $work/tool-control/prerm ]] ||
    fail "the tool's package removes something on removal or purge"

echo
echo "== unpacked into $work/root"
for p in libqmxhist1 libqmxhist-dev; do dpkg-deb -x "$(deb $p)" "$work/root"; done
grep -qx 'prefix=/usr' "$work/root/$lib/pkgconfig/qmxhist.pc" ||
    fail "the package's .pc file does not name its prefix /usr: $(grep ^prefix= "$work/root/$lib/pkgconfig/qmxhist.pc")"
# The unpacked root stands where the package would put /usr.
export PKG_CONFIG_SYSROOT_DIR=$work/root
check_consumers "$work/root/$lib/pkgconfig" "$work/root/usr"
# A program built against the library records the version node it needs.
objdump -T "$work/demo-shared" >"$work/demo-shared.syms"
grep -qE '\(QMXHIST_1\.0\)[[:space:]]+HistOpen$' "$work/demo-shared.syms" || fail "the program does not bind HistOpen@QMXHIST_1.0"
