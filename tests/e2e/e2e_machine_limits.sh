#!/usr/bin/env bash
# The setup engine with a machine it cannot use as it is. Each export
# answers with its failure result (or what an empty machine gives), says
# why, and the engine ends normally: no abort, no crash, whatever the path
# or the registry.
#   e2e_machine_limits.sh CASE ENGINE SETUPASSIST_SO QMXSETUP_SO EXAMPLES
# CASE is one of:
#   unsearchable  the machine folder lies in a folder the process may not search
#   long_path     a --machine path of 5,000 bytes
#   link_loop     QMX_MACHINE names a link that leads to itself
#   deep_512      a registry key 512 levels deep: read and emptied
#   deep_100000   a registry key 100,000 levels deep: refused as corrupt
#   deep_500000   the same, 500,000 levels deep
set -uo pipefail
what=$1
engine=$(realpath "$2") setupassist=$(realpath "$3") qmxsetup=$(realpath "$4") examples=$(realpath "$5")
. "$(dirname "$0")/e2e_lib.sh"
chmod 0755 "$work"
# A folder closed by a case is opened again before it goes.
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=0

# Calls of both libraries that reach the registry, the files, the programs
# and the dialogs.
cat >"$work/setupassist.txt" <<'SCRIPT'
GetDefaultVersion buf:32
GetVersionOrvRoot buf:64 "9.0" 64 "9.0"
ClearRegistryKey "SOFTWARE\Veldmark"
RemovePreviousVersions "" "D:\setup" 1 "" "dana"
LaunchProcess "D:\orvman\9.0\bin\jlog.exe" "jlog.exe -h x" "" 1 &uint 5000
SCRIPT
cat >"$work/qmxsetup.txt" <<'SCRIPT'
UninstInitialize null null 0
WriteToQMXHistoryFile "Orvell" "V9.0.0.0" "PR" "I" "dana" "" "" "" "" "" "" "" "" ""
SCRIPT

# run LIBRARY SCRIPT: the engine, started by the command in ${prefix[@]}
# (another user, an environment) with the options in ${options[@]}; its
# status, output and errors go to $work/{rc,out,err}.txt. It must end by
# itself.
prefix=() options=()
run() {
    local lib=$1 script=$2
    timeout 60 "${prefix[@]}" "$engine" "${options[@]}" --command-line 'uninst.exe~Orvell~V9.0.0.0' \
        "$lib" "$script" >"$work/out.txt" 2>"$work/err.txt"
    echo $? >"$work/rc.txt"
}
# The engine ended by itself with status 0, having called every line.
ended_normally() {
    local script=$1 rc
    rc=$(cat "$work/rc.txt")
    [ "$rc" = 0 ] || fail "engine status $rc: $(cat "$work/out.txt" "$work/err.txt" | head -c 2000)"
    ! grep -q 'filesystem_error\|terminate called\|AddressSanitizer\|runtime error' "$work/err.txt" ||
        fail "$(head -c 2000 "$work/err.txt")"
    local calls answers
    calls=$(grep -c . "$script")
    answers=$(grep -c ' -> ' "$work/out.txt")
    [ "$calls" = "$answers" ] || fail "$answers answers to $calls calls: $(cat "$work/out.txt")"
}
both_libraries() {  # each library's script
    run "$setupassist" "$work/setupassist.txt"
    ended_normally "$work/setupassist.txt"
    run "$qmxsetup" "$work/qmxsetup.txt"
    ended_normally "$work/qmxsetup.txt"
}

case $what in
unsearchable)
    mkdir -m 0755 "$work/closed"
    cp -r "$examples/machine" "$work/closed/machine"
    m=$work/closed/machine
    if [ "$(id -u)" -eq 0 ]; then
        # Root searches any folder: another user meets the closed door. The
        # account is this test's own (the store's fault tests run beside it
        # with theirs) and goes with the test when the test made it.
        other=qmxhist-door
        if ! id "$other" >/dev/null 2>&1; then
            useradd --system --no-create-home --shell /usr/sbin/nologin "$other" 2>/dev/null ||
                { echo "skipped: cannot create the account $other"; exit 77; }
            trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"; userdel "$other" 2>/dev/null' EXIT
        fi
        prefix=(setpriv --reuid="$other" --regid="$(id -g "$other")" --clear-groups --)
        for f in "$engine" "$setupassist" "$qmxsetup" "$work/setupassist.txt"; do
            "${prefix[@]}" test -r "$f" || { echo "skipped: $other cannot read $f"; exit 77; }
        done
    fi
    chmod 0600 "$work/closed"   # no search: nothing below it can be reached
    prefix+=(env QMX_MACHINE="$m")
    both_libraries
    grep -q "QMX_MACHINE: $m: Permission denied" "$work/err.txt" ||
        fail "no word of the folder out of reach: $(cat "$work/err.txt")"
    ;;
long_path)
    long=$work
    while ((${#long} < 5000)); do long+=/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa; done
    long=${long:0:5000}
    options=(--machine "$long")
    both_libraries
    grep -q 'File name too long' "$work/err.txt" ||
        fail "no word of the path too long: $(head -c 600 "$work/err.txt")"
    ;;
link_loop)
    ln -s "$work/loop" "$work/loop"
    prefix=(env QMX_MACHINE="$work/loop")
    both_libraries
    grep -q "QMX_MACHINE: $work/loop: Too many levels of symbolic links" "$work/err.txt" ||
        fail "no word of the link loop: $(cat "$work/err.txt")"
    ;;
deep_*)
    depth=${what#deep_}
    copy_machine "$examples"
    # A key $depth levels below HKEY_LOCAL_MACHINE, in the one header
    # line an export would write for it, with a value.
    {
        printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Deep'
        yes '\k' | head -n $((depth - 3)) | tr -d '\n'
        printf ']\n"Name"="value"\n'
    } >"$m/registry.reg"
    cp "$m/registry.reg" "$work/registry.before"
    printf 'ClearRegistryKey "SOFTWARE\\Veldmark"\nGetDefaultVersion buf:32\n' >"$work/deep.txt"
    options=(--machine "$m")
    run "$setupassist" "$work/deep.txt"
    ended_normally "$work/deep.txt"
    if [ "$depth" -le 512 ]; then
        grep -qx 'ClearRegistryKey -> 0' "$work/out.txt" || fail "$(cat "$work/out.txt")"
        grep -q 'Veldmark\\Deep' "$m/registry.reg" && fail "the deep key is still there"
        grep -q 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark]' "$m/registry.reg" ||
            fail "the emptied key went too: $(head -c 300 "$m/registry.reg")"
    else
        grep -qx 'ClearRegistryKey -> -2' "$work/out.txt" || fail "$(cat "$work/out.txt")"
        grep -q 'key deeper than 512 levels' "$work/err.txt" ||
            fail "no word of the corrupt registry: $(head -c 600 "$work/err.txt")"
        cmp -s "$m/registry.reg" "$work/registry.before" || fail "the refused registry was rewritten"
    fi
    ;;
*)
    echo "unknown case $what" >&2
    exit 2
    ;;
esac
echo "machine limits $what: ok"
