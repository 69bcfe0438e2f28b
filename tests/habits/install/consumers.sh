# Sourced by the install and package tests: builds hist/examples/hist_demo.c
# against an installed qmxhist three ways, pkg-config --static (cc -static),
# pkg-config (shared library) and find_package(qmxhist), and runs each on a
# store of its own. Needs $src (the source tree) and $work (a scratch folder).
# Usage: check_consumers PKGCONFIG_DIR CMAKE_PREFIX

exec 3>&1
show() { printf '$ %s\n' "$*" >&3; "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs a consumer on a fresh store; it must find the POSIX store there.
run() {
    local exe=$1 store=$work/store-${1##*/}
    QMXHIST_BASEDIR=$store "$exe" >"$work/out" || { cat "$work/out"; fail "$exe failed"; }
    tail -n 1 "$work/out"
    [[ -f $store/Veldmark/history/orvell-9.0 ]] || fail "$exe did not write to \$QMXHIST_BASEDIR"
}
loads() { realpath "$(ldd "$1" | sed -nE 's/.*libqmxhist\.so\.1 => ([^ ]+).*/\1/p')"; }
needs() { readelf -d "$1" | sed -nE 's/.*NEEDED.*\[(.*)\]/\1/p' | paste -sd' '; }

check_consumers() {
    local demo=$src/hist/examples/hist_demo.c libdir reallib
    export PKG_CONFIG_PATH=$1
    libdir=$(pkg-config --variable=libdir qmxhist)
    reallib=$(realpath "$libdir/libqmxhist.so.1")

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
    show cmake -S "$src/tests/habits/install" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$2" \
        -DDEMO_SOURCE="$demo" >"$work/configure.log"
    grep 'found qmxhist' "$work/configure.log"
    show cmake --build "$work/consumer" >/dev/null
    echo "needs: $(needs "$work/consumer/hist_demo")"
    [[ " $(needs "$work/consumer/hist_demo") " == *" libqmxhist.so.1 "* ]] || fail "not linked to libqmxhist.so.1"
    [[ $(loads "$work/consumer/hist_demo") == "$reallib" ]] || fail "does not load the installed library"
    run "$work/consumer/hist_demo"
}
