#!/usr/bin/env bash
# The whole road, as a person at a terminal walks it: on a copy of the
# example machine, the stand-in setup engine runs SetupAssist's
# RemovePreviousVersions in full-uninstall mode with the terminal front end
# inside tmux, and this script reads the screen and presses keys. It deletes
# the default release while its servers run (and stops them), makes another
# release the default (the product's registry tool, a stand-in, records it
# in the registry), deletes the rest and accepts Remove Orvell From System.
# One of the rest has lost its log tool: its folder cannot go, and it is
# unregistered anyway, leaving the folder to the global clean-up. Between
# the steps and at the end it checks the machine and reads the history
# store back with the qmxhist tool.
#   e2e_whole_road.sh ENGINE SETUPASSIST_SO LIBQMXHIST_SO QMXHIST_TOOL EXAMPLES FIXTURES
set -euo pipefail
engine=$(realpath "$1") setupassist=$(realpath "$2") histdll=$(realpath "$3") tool=$(realpath "$4")
examples=$(realpath "$5") fixtures=$(realpath "$6")

session=road
source "$(dirname "$0")/tmux_lib.sh"

m=$work/machine
cp -r "$examples/machine" "$m"
ln -s "$histdll" "$m/C/WINDOWS/system32/qmxhist.dll"
reg=$m/registry.reg
store=$m/C/WINDOWS
hist() { QMXHIST_BASEDIR=$store "$tool" "$@"; }

# ---------------------------------------------------------------- the machine
# The road needs releases under both vendor trees, a default whose servers
# run and a second release that may become the default. What the example
# machine lacks of that is added to this copy only.
has_key() { grep -qiF "[HKEY_LOCAL_MACHINE\\$1]" "$reg"; }
add_key() {  # add_key KEY [VALUE-LINE...]
    has_key "$1" && return 0
    { printf '\n[HKEY_LOCAL_MACHINE\\%s]\n' "$1"; shift; for v in "$@"; do printf '%s\n' "$v"; done; } >>"$reg"
}
releases_of() {  # releases_of ROOT: the release keys of a vendor tree
    grep -ioE "^\[HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\$1\\\\Orvell\\\\Releases\\\\[^]\\\\]+\]" "$reg" |
        sed -E 's/.*\\([^\\]+)\]$/\1/' || true
}
add_release() {  # add_release ROOT RELEASE: registry key and a folder beside D:\orvman\9.0
    local root=$1 rel=$2
    add_key "SOFTWARE\\$root\\Orvell\\Releases\\$rel" "\"ORVROOT\"=\"D:\\\\orvman\\\\$rel\""
    mkdir -p "$m/D/orvman/$rel"
    cp -r "$m/D/orvman/9.0/." "$m/D/orvman/$rel/"
}
[ -n "$(releases_of Brynd)" ] || add_release Brynd 8.1A
[ "$(releases_of Veldmark | wc -l)" -ge 2 ] || add_release Veldmark 9.1
add_key 'SYSTEM\ControlSet001\Control\Session Manager\Environment' \
    '"PATH"="C:\\WINDOWS\\system32;D:\\orvman\\bin;C:\\WINDOWS;D:\\ORVMAN\\9.0\\bin"' \
    '"ORVROOT"="D:\\orvman\\9.0"' '"TEMP"="C:\\TEMP"'
add_key 'SYSTEM\CurrentControlSet\Services\OrvellServer9.0' '"Start"=dword:00000002'
add_key 'SYSTEM\CurrentControlSet\Services\Spooler' '"Start"=dword:00000002'
add_key 'SYSTEM\CurrentControlSet\Services\EventLog\Application\orvellmsgs' '"EventMessageFile"="D:\\orvman\\9.0\\bin\\msgs.dll"'
# The product's tools that Set Default runs, where the example has none.
for rel in $(releases_of Brynd) $(releases_of Veldmark); do
    for prog in orvreg.exe makelive.bat; do
        [ -e "$m/D/orvman/$rel/bin/$prog" ] || install -m 755 "$fixtures/rpv_tool.sh" "$m/D/orvman/$rel/bin/$prog"
    done
done
mkdir -p "$m/D/orvman/perl5"
[ -e "$m/D/orvman/perl5/install.bat" ] || install -m 755 "$fixtures/rpv_tool.sh" "$m/D/orvman/perl5/install.bat"

default=$(grep -iA3 '^\[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Features\\Defaults\]' "$reg" |
    sed -nE 's/^"Release"="([^"]*)"/\1/p' | head -1 || true)
[ -n "$default" ] || fail "the example machine names no default release"
newdefault=$(releases_of Veldmark | grep -vxF "$default" | head -1 || true)
[ -n "$newdefault" ] || fail "no second Veldmark release to make the default"
mapfile -t all < <(releases_of Brynd; releases_of Veldmark)
[ "${#all[@]}" -ge 3 ] || fail "fewer than three releases: ${all[*]}"

# One release to be deleted last has lost its log tool: its files step
# cannot finish.
halfway=$(printf '%s\n' "${all[@]}" | grep -vxF -e "$default" -e "$newdefault" | head -1 || true)
[ -n "$halfway" ] || fail "no release besides the two defaults"
rm "$m/D/orvman/$halfway/bin/jlog.exe"

# Each release was installed, so each has a history of its own.
hist -k
for rel in "${all[@]}"; do
    hist -a I -p Orvell -v "V$(printf '%s' "$rel" | tr -d 'A-Za-z').0.0" -t PR -n installer -c installed
done

# The default release's servers run: started through the library itself.
printf 'StartOrvellServices "%s"\n' "$default" >"$work/start.txt"
ASAN_OPTIONS=detect_leaks=0 "$engine" --machine "$m" "$setupassist" "$work/start.txt" >"$work/start.out"
grep -qx 'StartOrvellServices -> 0' "$work/start.out" || fail "servers not started: $(cat "$work/start.out")"

# ------------------------------------------------------------------ the road
printf 'RemovePreviousVersions "" "D:\\setup" 1 "T9.0.0.0" ""\n' >"$work/road.txt"
cat >"$work/run.sh" <<EOF
cd "$work"
QMX_UI=terminal ASAN_OPTIONS=detect_leaks=0 "$engine" --machine "$m" --trace "$work/trace.txt" \\
    --transcript "$work/road.jsonl" \\
    "$setupassist" "$work/road.txt" >"$work/engine.out" 2>"$work/engine.err"
echo \$? >"$work/engine.rc"
EOF
tmux -L "$sock" -f /dev/null new-session -d -s road -x 110 -y 50 "bash $work/run.sh"

selected_row() { screen | sed -nE 's/^\|    > ([^ ]+).*/\1/p' | head -1; }
list_rows() { screen | sed -nE 's/^\|    (  |> )([0-9][^ ]*).*/\2/p'; }
select_row() {  # moves the selection to RELEASE, one drawn step at a time
    local i j cur rows ti ci
    for ((i = 0; i < 40; i++)); do
        cur=$(selected_row)
        [ "$cur" = "$1" ] && return 0
        rows=$(list_rows)
        ti=$(grep -nxF -- "$1" <<<"$rows" | cut -d: -f1 | head -1 || true)
        [ -n "$ti" ] || fail "no row $1 to select"
        ci=$(grep -nxF -- "${cur:-none}" <<<"$rows" | cut -d: -f1 | head -1 || true)
        if [ -z "$ci" ] || [ "$ti" -gt "$ci" ]; then keys Down; else keys Up; fi
        for ((j = 0; j < 200; j++)); do
            [ "$(selected_row)" != "$cur" ] && break
            sleep 0.05
        done
    done
    fail "row $1 never selected"
}
has_row() { screen | grep -qE "^\|    (  |> )$(printf '%s' "$1" | sed 's/\./\\./g')( |\$)"; }
wait_gone() {
    local i
    for ((i = 0; i < 600; i++)); do
        has_row "$1" || return 0
        sleep 0.1
    done
    fail "row $1 is still listed"
}
# Answers the questions a deletion of RELEASE may raise on its way until the
# main dialog is back: No to clearing a drive whose last release went, Enter
# on the boxes of a files step that cannot finish, and Yes to unregistering
# such a release anyway.
back_to_list() {
    local i
    for ((i = 0; i < 600; i++)); do
        local s
        s=$(screen)
        if grep -qF -- '+-- Remove Orvell From Drive' <<<"$s"; then
            press n
        elif grep -qF -- '+-- Confirm Unregister' <<<"$s"; then
            grep -qF -- "its directory D:\\orvman\\$1 is still" <<<"$s" ||
                fail "the question does not name the folder of $1"
            unregistered+=("$1")
            press y
        elif grep -qE -- '^\+-- (LaunchJlog|RemoveVersionFiles)' <<<"$s"; then
            press Enter
        elif grep -qF -- '+-- Remove Previous Versions' <<<"$s"; then
            return 0
        fi
        sleep 0.1
    done
    fail "the Remove Previous Versions dialog did not come back"
}

wait_for '+-- Remove Previous Versions'
wait_for "$default       (current default version)"
for rel in "${all[@]}"; do has_row "$rel" || fail "no row for $rel"; done
screen | grep -qF '[ _Close ]' || fail "no Close button"
! screen | grep -qF 'Next' || fail "Next shown in full-uninstall mode"

# 1. Delete the default release; its servers run.
select_row "$default"
keys d
wait_for "Are you sure you wish to remove Orvell version $default ?"
wait_for "(It is currently registered as the default version of Orvell)"
keys y
wait_for '+-- Request User ID'
keys -l jsmith
keys Enter
wait_for "The servers for Orvell version $default are running."
keys y
unregistered=()
back_to_list "$default"
wait_for '+-- Remove Previous Versions'
! screen | grep -qF "(current default version)" || fail "a default marker is left after deleting the default"
[ ! -e "$m/D/orvman/$default" ] || fail "release folder $default is still there"
hist -e -t PR Orvell "V$default.0.0" 2>/dev/null && st=0 || st=$?
[ "$st" = 0 ] || fail "the history still has $default installed (exit $st)"
ls "$m/D/orvman" | grep -qix "Save$default" || fail "no save set for $default"

# 2. Make another release the default: no second prompt for the user id.
select_row "$newdefault"
keys s
wait_for "The default version of Orvell has been set to $newdefault"
# The change is in the history while the box is up.
hist -s r Orvell "$newdefault" >"$work/newdefault.hist"
grep -q "^CU-U$newdefault.0.0 *Op: I .*Installer: jsmith" "$work/newdefault.hist" ||
    fail "no default change in the history of $newdefault: $(cat "$work/newdefault.hist")"
grep -qx " Comment: Set Default to $newdefault" "$work/newdefault.hist" || fail "comment of the default change"
keys Enter
wait_for "$newdefault       (current default version)"
# The registry says so too, as the next dialog will read it.
defaults=$(sed -n '/^\[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Features\\Defaults\]/I,/^\[/p' "$reg")
grep -qx "\"Release\"=\"$newdefault\"" <<<"$defaults" || fail "registry default after Set Default: $defaults"
grep -qx '"Orvman"="D:\\\\orvman"' <<<"$defaults" || fail "registry orvman after Set Default: $defaults"
printf 'GetDefaultVersion buf:32\n' >"$work/default.txt"
ASAN_OPTIONS=detect_leaks=0 "$engine" --machine "$m" "$setupassist" "$work/default.txt" >"$work/default.out"
grep -qx "  arg 1: \"$newdefault\"" "$work/default.out" || fail "GetDefaultVersion: $(cat "$work/default.out")"
# The product's tools ran for the new default, in order (whatever the
# stand-ins write, each line of tools.log holds the command line).
[ -e "$m/tools.log" ] || fail "no tool ran for Set Default"
at=0
while IFS= read -r needle; do
    n=$(grep -nF -- "$needle" "$m/tools.log" | cut -d: -f1 | awk -v at="$at" '$1 > at { print; exit }' || true)
    [ -n "$n" ] || fail "tools.log lacks, after line $at: $needle
$(cat "$m/tools.log")"
    at=$n
done <<EOF
install.bat
D:\\orvman\\$newdefault\\bin\\orvreg.exe r $newdefault l
D:\\orvman\\$newdefault\\bin\\orvreg.exe f D:\\orvman r
D:\\orvman\\$newdefault\\bin\\orvreg.exe p D:\\orvman\\$newdefault
D:\\orvman\\$newdefault\\bin\\orvreg.exe e D:\\orvman\\$newdefault
D:\\orvman\\$newdefault\\bin\\makelive.bat D:\\orvman\\$newdefault
EOF

# 3. Delete the rest, first row first, the one that cannot lose its folder
#    last.
deleted=("$default")
while ! screen | grep -qF '(empty)'; do
    rel=$(list_rows | grep -vxF "$halfway" | head -1 || true)
    [ -n "$rel" ] || rel=$halfway
    [ -n "$rel" ] || fail "no row to delete"
    select_row "$rel"
    keys d
    wait_for "Are you sure you wish to remove Orvell version $rel ?"
    keys y
    back_to_list "$rel"
    wait_gone "$rel"
    deleted+=("$rel")
    [ "${#deleted[@]}" -le "${#all[@]}" ] || fail "more deletions than releases"
done
[ "${#deleted[@]}" = "${#all[@]}" ] || fail "deleted ${deleted[*]}, registered ${all[*]}"
[ "${unregistered[*]}" = "$halfway" ] || fail "unregistered with the folder left: ${unregistered[*]}"
[ -d "$m/D/orvman/$halfway/bin" ] || fail "the folder of $halfway went though its files step could not finish"
[ "$(ls "$m/D/orvman/Save$halfway")" = "config.001
devices.001
jlog-h.001
left-behind.txt
orvellrc.001
rawlog.001" ] || fail "save set of $halfway: $(ls "$m/D/orvman/Save$halfway")"
grep -qF "directory D:\\orvman\\$halfway left behind (save set 001)" "$m/D/orvman/Save$halfway/left-behind.txt" ||
  fail "no note of the folder of $halfway left behind"

# 4. Close, and remove the rest of the product.
keys c
wait_for '+-- Remove Orvell From System'
wait_for 'There are no versions of Orvell installed on this system.'
keys y
for ((i = 0; i < 600; i++)); do [ -e "$work/engine.rc" ] && break; sleep 0.1; done
[ -e "$work/engine.rc" ] || fail "the engine did not finish"
[ "$(cat "$work/engine.rc")" = 0 ] || fail "engine exit status $(cat "$work/engine.rc")"
grep -qx 'RemovePreviousVersions -> 10' "$work/engine.out" || fail "result: $(cat "$work/engine.out")"

# ------------------------------------------------------------ the machine now
for d in C D; do
    ! ls "$m/$d" | grep -qix orvman || fail "$d:\\orvman is still there: $(ls -R "$m/$d" | head -20)"
done
! grep -qiE '^\[HKEY_LOCAL_MACHINE\\SOFTWARE\\(Brynd|Veldmark)(\\|\])' "$reg" || fail "a vendor tree is left: $(grep -iE 'Brynd|Veldmark' "$reg")"
env_block=$(sed -n '/^\[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment\]/,/^\[/p' "$reg")
! grep -qi '^"ORVROOT"' <<<"$env_block" || fail "ORVROOT is left"
grep -qi '^"TEMP"' <<<"$env_block" || fail "TEMP was removed"
path_value=$(grep -i '^"PATH"' <<<"$env_block" || true)
[ -n "$path_value" ] || fail "PATH is gone"
! grep -qi orvman <<<"$path_value" || fail "PATH keeps orvman entries: $path_value"
# PATH may be written as REG_EXPAND_SZ (hex bytes): decode before looking.
if grep -q 'hex(2)' <<<"$path_value"; then
    decoded=$(sed -E 's/^"PATH"=hex\(2\)://; s/\\$//' <<<"$path_value" | tr -d ' \\\n' | tr ',' '\n' | sed '/^$/d' |
        while read -r b; do printf "\\x$b"; done | tr -d '\0')
    ! grep -qi orvman <<<"$decoded" || fail "PATH keeps orvman entries: $decoded"
    grep -qi 'C:\\WINDOWS\\system32' <<<"$decoded" || fail "PATH lost its other entries: $decoded"
fi
! grep -qi 'Services\\OrvellServer' "$reg" || fail "a service key is left"
! grep -qi 'orvellmsgs' "$reg" || fail "the event-log source is left"
grep -qi 'Services\\Spooler\]' "$reg" || fail "another service's key was removed"

# The history store: every removal in the order it was done, by jsmith.
hist -s r Master 0.0 >"$work/master.hist"
removals=$(sed -nE 's/.* 0\.0\.([0-9]+\.[0-9]+) +Op: U .*Installer: jsmith.*/\1/p' "$work/master.hist" | tr '\n' ' ')
want=$(for rel in "${deleted[@]}"; do printf '%s ' "$(printf '%s' "$rel" | tr -d 'A-Za-z')"; done)
[ "$removals" = "$want" ] || fail "removals in the master file: '$removals', want '$want'"
for rel in "${all[@]}"; do
    hist -e -t PR Orvell "V$(printf '%s' "$rel" | tr -d 'A-Za-z').0.0" 2>/dev/null && st=0 || st=$?
    [ "$st" = 0 ] || fail "$rel still installed according to the history"
done

# The transcript tells the same story: each deletion confirmed, the one
# release unregistered with its folder left, the new default marked, and
# the clean-up offered.
for rel in "${deleted[@]}"; do
    grep -qF "Are you sure you wish to remove Orvell version $rel ?" "$work/road.jsonl" ||
        fail "no Confirm Remove for $rel in the transcript"
done
[ "$(grep -c '"event":"dialog".*"title":"Confirm Unregister"' "$work/road.jsonl")" = 1 ] ||
    fail "Confirm Unregister asked other than once"
grep -qF "Orvell version $halfway could not be removed completely" "$work/road.jsonl" ||
    fail "the transcript does not say what was left of $halfway"
grep -qF "$newdefault       (current default version)" "$work/road.jsonl" ||
    fail "the transcript never marks $newdefault as the default"
grep -q '"event":"dialog".*"title":"Remove Orvell From System"' "$work/road.jsonl" ||
    fail "no Remove Orvell From System in the transcript"

# The servers of the first release were asked about, stopped, unregistered.
grep -q -- '-e' "$m/orvserv.log" || fail "servers never stopped: $(cat "$m/orvserv.log")"
echo "whole road: ok (${deleted[*]}; default was $default, then $newdefault)"
