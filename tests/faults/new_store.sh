# Sourced by the fault scripts: new_store TOOL PRODUCT makes a fresh store
# below $TMPDIR (removed when the script ends), creates its folders with the
# tool and records release 1.0 of PRODUCT. Sets base, hist, release and
# master; exits 1 when the tool fails.
new_store() {
    local tool=$1 product=$2
    base=$(mktemp -d "${TMPDIR:-/tmp}/qmx$product.XXXXXX") || exit 1
    # Only the main script cleans up: a child it forks keeps the trap until exec.
    trap '[ "$BASHPID" = "$$" ] && rm -rf "$base"' EXIT
    export QMXHIST_BASEDIR=$base
    hist=$base/Veldmark/history
    release=$hist/$product-1.0
    master=$hist/master-0.0
    "$tool" -k || exit 1
    "$tool" -a I -p "$product" -v T1.0.0.1 -t PR -n setup -c start -i setup || exit 1
}
