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
#   registry_fifo        registry.reg is a FIFO: refused at once, never waited on
#   registry_dir         registry.reg is a folder
#   registry_unreadable  registry.reg may not be read (mode 000, another user)
# A refused registry is never read as empty: every export that reads it
# answers its own failure, with a box naming the file and the reason.
#   disk_full       drive D: on a tmpfs of its own that is full
#   disk_read_only  drive D: on a tmpfs mounted read-only
#   file_too_large  a raw log larger than the process may write (ulimit -f)
# The host's own error reaches the box as the Windows text that says it.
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
# as_other_user FILE...: when run as root, who reads any file and searches
# any folder, the engine runs as another user, who meets the closed door.
# The account is this test's own (the store's fault tests run beside it
# with theirs) and goes with the test when the test made it.
as_other_user() {
    [ "$(id -u)" -eq 0 ] || return 0
    other=qmxhist-door
    if ! id "$other" >/dev/null 2>&1; then
        useradd --system --no-create-home --shell /usr/sbin/nologin "$other" 2>/dev/null ||
            { echo "skipped: cannot create the account $other"; exit 77; }
        trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"; userdel "$other" 2>/dev/null' EXIT
    fi
    prefix=(setpriv --reuid="$other" --regid="$(id -g "$other")" --clear-groups --)
    for f in "$engine" "$setupassist" "$qmxsetup" "$@"; do
        "${prefix[@]}" test -r "$f" || { echo "skipped: $other cannot read $f"; exit 77; }
    done
}

# Every export of SetupAssist that reads the registry, with the failure it
# answers when the registry is refused.
cat >"$work/reads.txt" <<'SCRIPT'
GetDefaultVersion buf:32
GetVersionOrvRoot buf:64 "9.0" 64 "9.0"
GetVersionOrvmanPath buf:64 "9.0" 64 "9.0"
FindLatestRelatedVersion "9.0" buf:32
ClearDefaultEntryInUnusedRegistryTree "Brynd"
ClearRegistryKey "SOFTWARE\Veldmark\Orvell\Dbases"
CopyRegistryTree "SOFTWARE\Veldmark\Orvell" "Releases" "SOFTWARE\Veldmark\Orvell" "Copy" 0 "D:\orvman\9.0\bin" "9.0"
StopOrvellServices "9.0" &int
StartOrvellServices "9.0"
SetDefaultVersion "D:\orvman" "9.0" "" "dana"
RemoveVersion 1 "9.0" "D:\setup" 0 0 1 "dana"
RemovePreviousVersions "" "D:\setup" 1 "" "dana"
GlobalOrvellCleanUp "D:\setup"
SCRIPT
cat >"$work/reads.expected" <<'ANSWERS'
GetDefaultVersion -> -1
GetVersionOrvRoot -> -1
GetVersionOrvmanPath -> -1
FindLatestRelatedVersion -> 1
ClearDefaultEntryInUnusedRegistryTree -> -1
ClearRegistryKey -> -2
CopyRegistryTree -> 3
StopOrvellServices -> 1
StartOrvellServices -> 2
SetDefaultVersion -> -1
RemoveVersion -> -10
RemovePreviousVersions -> -2
GlobalOrvellCleanUp -> -7
ANSWERS

# refused_everywhere REASON: with the machine at $m, each read export
# answers its failure and shows one box naming registry.reg and REASON;
# nothing on the machine is touched.
refused_everywhere() {
    local reason=$1
    cp -r "$m/D" "$work/D.before"
    options=(--machine "$m" --transcript "$work/transcript/t.jsonl")
    mkdir -m 0777 "$work/transcript"
    run "$setupassist" "$work/reads.txt"
    ended_normally "$work/reads.txt"
    diff <(grep ' -> ' "$work/out.txt") "$work/reads.expected" ||
        fail "answers differ: $(cat "$work/out.txt" "$work/err.txt" | head -c 2000)"
    local boxes
    boxes=$(grep -c '"event":"box"' "$work/transcript/t.jsonl")
    [ "$boxes" = "$(grep -c . "$work/reads.txt")" ] ||
        fail "$boxes boxes: $(cat "$work/transcript/t.jsonl")"
    local named
    named=$(grep '"event":"box"' "$work/transcript/t.jsonl" |
        grep -cF "The registry cannot be read: $m/registry.reg$reason")
    [ "$named" = "$boxes" ] || fail "a box without the file and the reason: $(grep '"event":"box"' "$work/transcript/t.jsonl")"
    diff -r "$work/D.before" "$m/D" >/dev/null || fail "drive D: changed"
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
    as_other_user "$work/setupassist.txt"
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
        # Nothing is answered from the part that was read before the refusal.
        refused_everywhere ' line 3: key deeper than 512 levels'
        cmp -s "$m/registry.reg" "$work/registry.before" || fail "the refused registry was rewritten"
    fi
    ;;
registry_fifo | registry_dir | registry_unreadable)
    copy_machine "$examples"
    case $what in
    registry_fifo)
        rm "$m/registry.reg" && mkfifo "$m/registry.reg"
        reason=': not a regular file'
        ;;
    registry_dir)
        rm "$m/registry.reg" && mkdir "$m/registry.reg"
        reason=': Is a directory'
        ;;
    registry_unreadable)
        chmod -R a+rwX "$work"   # all but the registry is the other user's too
        as_other_user "$work/reads.txt"
        chmod 0000 "$m/registry.reg"
        reason=': Permission denied'
        ;;
    esac
    refused_everywhere "$reason"
    [ "$what" != registry_fifo ] || [ -p "$m/registry.reg" ] || fail "the FIFO was replaced"
    ;;
disk_full | disk_read_only | file_too_large)
    copy_machine "$examples"
    printf 'RemoveVersion 1 "9.0" "D:\\setup" 0 0 1 "dana"\n' >"$work/remove.txt"
    case $what in
    file_too_large)
        head -c 300000 /dev/zero | tr '\0' 'r' >"$m/D/orvman/9.0/bin/rawlog"
        # A write past the limit fails with EFBIG instead of ending the process.
        prefix=(bash -c 'trap "" XFSZ; ulimit -f 100; exec "$@"' limit)
        want='The file size exceeds the limit allowed and cannot be saved.'
        ;;
    *)
        # Drive D: on a small file system of its own, in a mount namespace
        # of the engine's own, so nothing outside the test sees it.
        unshare_as=(unshare -m --propagation private)
        [ "$(id -u)" -eq 0 ] || unshare_as=(unshare -r -m --propagation private)
        "${unshare_as[@]}" true 2>/dev/null || { echo "skipped: no mount namespace"; exit 77; }
        cp -a "$m/D" "$work/D.copy"
        if [ "$what" = disk_full ]; then
            mkdir "$work/D.copy/orvman/Save9.0"
            fill='dd if=/dev/zero of="$1/fill" bs=4096 2>/dev/null || true'
            want='There is not enough space on the disk.'
        else
            fill='mount -o remount,ro "$1"'
            want='The media is write protected.'
        fi
        prefix=("${unshare_as[@]}" -- bash -c 'set -e
            mount -t tmpfs -o size=256k,mode=0755 qmx-drive "$1"
            cp -a "$2/." "$1/"
            '"$fill"'
            shift 2
            exec "$@"' on-tmpfs "$m/D" "$work/D.copy")
        ;;
    esac
    options=(--machine "$m" --transcript "$work/t.jsonl")
    run "$setupassist" "$work/remove.txt"
    ended_normally "$work/remove.txt"
    grep -qx 'RemoveVersion -> -[0-9]*' "$work/out.txt" || fail "$(cat "$work/out.txt" "$work/err.txt")"
    grep '"event":"box"' "$work/t.jsonl" | grep -qF "\"text\":\"$want\"" ||
        fail "no box says \"$want\": $(cat "$work/t.jsonl")"
    ! grep '"event":"box"' "$work/t.jsonl" | grep -qF 'Access is denied.' ||
        fail "a box says access denied: $(grep '"event":"box"' "$work/t.jsonl")"
    ;;
*)
    echo "unknown case $what" >&2
    exit 2
    ;;
esac
echo "machine limits $what: ok"
