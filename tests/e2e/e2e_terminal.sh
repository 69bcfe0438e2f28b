#!/usr/bin/env bash
# The terminal front end (QMX_UI=terminal) as a person at a terminal meets
# it: the stand-in setup engine runs SetupAssist's RemovePreviousVersions on
# a copy of the example machine inside tmux, and this script reads the
# screen, presses keys, sends signals, resizes the window and reads the
# terminal's modes afterwards.
#   e2e_terminal.sh CASE ENGINE SETUPASSIST_SO LIBQMXHIST_SO QMXHIST_TOOL EXAMPLES
# CASE is one of:
#   interrupt    Ctrl-C is Escape in a dialog; pressed while a removal runs,
#                it is thrown away
#   typeahead    keys pressed before a question comes up never answer it, and
#                while the log tool runs the screen says so
#   suspend      Ctrl-Z gives the terminal back to the shell; fg takes it again
#   background   started with "&" (it stops when it would take the terminal)
#                or stopped with Ctrl-Z, it ends on SIGTERM and SIGHUP with
#                the terminal given back
#   resize       a smaller window gets the dialog drawn again to its width
#   signals      SIGTERM and SIGHUP end the program with the terminal given back
#   width80      every screen of a removal fits 80 columns; no old frames in
#                the scrollback
#   utf8         letters outside ASCII are typed, shown and taken back whole
#   small        at 40 x 12 screens keep their title and reason and scroll the rest
#   grow_working a window resized while a program runs gets the working
#                screen drawn again at once
#   no_terminal  without a terminal the dialog fails as one that cannot be shown
set -euo pipefail
what=$1
engine=$(realpath "$2") setupassist=$(realpath "$3") histdll=$(realpath "$4") tool=$(realpath "$5")
examples=$(realpath "$6")

export LC_ALL=C.UTF-8
session=t
source "$(dirname "$0")/tmux_lib.sh"

m=$work/machine
cp -r "$examples/machine" "$m"
ln -s "$histdll" "$m/C/WINDOWS/system32/qmxhist.dll"
reg=$m/registry.reg
hist() { QMXHIST_BASEDIR=$m/C/WINDOWS "$tool" "$@"; }
hist -k
hist -a I -p Orvell -v V9.0.0.0 -t PR -n installer -c installed
# Not the full uninstall: Escape on the list asks whether to exit setup.
printf 'RemovePreviousVersions "" "D:\\setup" 0 "T9.0.0.0" ""\n' >"$work/road.txt"
# The engine as a command line, its process id in engine.pid.
cat >"$work/engine.sh" <<EOF
echo \$\$ >"$work/engine.pid"
exec env QMX_UI=terminal ASAN_OPTIONS=detect_leaks=0 "$engine" --machine "$m" "$setupassist" \\
    "$work/road.txt" >"$work/engine.out" 2>"$work/engine.err"
EOF
# A script that runs it and reads the terminal's modes when it has ended,
# whichever way; not a shell that would set the modes again itself.
cat >"$work/run.sh" <<EOF
bash "$work/engine.sh"
echo \$? >"$work/rc.tmp"
stty -a >"$work/stty.txt"
mv "$work/rc.tmp" "$work/engine.rc"
exec sleep 600
EOF

start() {  # start COLUMNS ROWS COMMAND: a fresh window running COMMAND
    tmux -L "$sock" kill-session -t t 2>/dev/null || true
    rm -f "$work/engine.rc" "$work/engine.pid" "$work/stty.txt"
    tmux -u -L "$sock" -f /dev/null new-session -d -s t -x "$1" -y "$2" "$3"
}
pane() { tmux -L "$sock" display-message -p -t t "$1"; }
wait_end() {  # the engine ended with status $1
    local end=$((SECONDS + 20))
    while ((SECONDS < end)); do
        [ -e "$work/engine.rc" ] && break
        sleep 0.1
    done
    [ -e "$work/engine.rc" ] || fail "the engine did not end"
    [ "$(cat "$work/engine.rc")" = "$1" ] || fail "engine status $(cat "$work/engine.rc"), want $1"
}
# The terminal as it was: line editing, echo and signal keys, the normal screen.
terminal_given_back() {
    local mode
    for mode in icanon echo isig; do
        grep -qE "(^| )$mode( |$)" "$work/stty.txt" || fail "terminal left with -$mode: $(cat "$work/stty.txt")"
    done
    [ "$(pane '#{alternate_on}')" = 0 ] || fail "the alternate screen is still on"
}
# The window on screen is framed to WIDTH columns: its top and bottom lines
# span the width, every line between them is a line of the frame, and the
# keys below fit. is_framed only answers (the reason in framed.txt); framed
# gives a redraw ten seconds to come, then fails the test.
is_framed() {
    local width=$1 s top
    s=$(screen)
    top=$(grep -n -m1 '^+--' <<<"$s" | cut -d: -f1) || { echo "no window on screen" >"$work/framed.txt"; return 1; }
    awk -v w="$width" -v top="$top" '
        NR < top { next }
        NR == top { if (length($0) != w) { print "top line of " length($0) " columns"; bad = 1 } next }
        !done && /^\+-/ { if (length($0) != w) { print "bottom line of " length($0) " columns"; bad = 1 } done = 1; next }
        !done && !/^\|/ { print "a line outside the frame: " $0; bad = 1 }
        done && length($0) > w { print "a line wider than the screen: " $0; bad = 1 }
        END { if (!done) print "no bottom line"; exit bad || !done }' <<<"$s" >"$work/framed.txt"
}
framed() {
    local i
    for ((i = 0; i < 100; i++)); do is_framed "$1" && return 0; sleep 0.1; done
    fail "not framed to $1 columns: $(cat "$work/framed.txt")"
}
release_gone() {  # every trace of release 9.0, as one removal leaves it
    [ ! -e "$m/D/orvman/9.0" ] || fail "the release folder is still there"
    ! grep -qiF '\Orvell\Releases\9.0]' "$reg" || fail "the release key is still there"
    hist -e -t PR Orvell V9.0.0.0 2>/dev/null || fail "the history still has 9.0 installed"
}
list='+-- Remove Previous Versions'
row='9.0       (current default version)'
# From the list to the user-id box: select the release, Delete, Yes.
delete_to_user_id() {  # [ROW]: the row as a narrow screen shows it
    keys Down
    wait_for "> ${1:-$row}"
    keys d
    wait_for '+-- Confirm Remove'
    wait_for 'Are you sure you wish to remove'
    keys y
    wait_for '+-- Request User ID'
}

case $what in
interrupt)
    # The servers run, and stopping them takes a while.
    printf 'StartOrvellServices "9.0"\n' >"$work/start.txt"
    ASAN_OPTIONS=detect_leaks=0 "$engine" --machine "$m" "$setupassist" "$work/start.txt" >/dev/null
    orvserv=$m/D/orvman/9.0/bin/orvserv.exe
    sed -i 's/^  -e) /  -e) sleep 3; /' "$orvserv"
    grep -q 'sleep 3' "$orvserv" || fail "the service tool stand-in changed; cannot slow it down"
    start 100 40 "bash $work/run.sh"
    wait_for "$list"
    # Ctrl-C in a dialog is Escape: the list asks whether to exit setup.
    keys C-c
    wait_for '+-- Exit Setup'
    keys r
    wait_for "$list"
    delete_to_user_id
    keys -l jsmith
    keys Enter
    wait_for 'The servers for Orvell version 9.0 are running.'
    keys y
    for ((i = 0; i < 100; i++)); do
        grep -q -- 'orvserv -e' "$m/orvserv.log" && break
        sleep 0.1
    done
    grep -q -- 'orvserv -e' "$m/orvserv.log" || fail "the servers are not being stopped"
    # Ctrl-C while the servers stop cuts the removal short nowhere, and is
    # not kept for the list either: it was pressed before the list came back.
    keys C-c
    wait_for '(empty)'
    sleep 1
    ! screen | grep -qF 'Exit Setup' || fail "a key pressed during the removal answered the list"
    release_gone
    keys Escape
    wait_for '+-- Exit Setup'
    keys x
    wait_end 0
    grep -qx 'RemovePreviousVersions -> 2' "$work/engine.out" || fail "result: $(cat "$work/engine.out")"
    terminal_given_back
    ;;
typeahead)
    # The full uninstall with the servers running, an older save set on the
    # drive and a log tool that takes a while.
    printf 'RemovePreviousVersions "" "D:\\setup" 1 "" "dana"\n' >"$work/road.txt"
    : >"$m/servers-running"
    mkdir -p "$m/D/orvman/Save8.1"
    echo 'old raw log' >"$m/D/orvman/Save8.1/rawlog.001"
    jlog=$m/D/orvman/9.0/bin/jlog.exe
    sed -i '2i sleep 3' "$jlog"
    grep -q '^sleep 3' "$jlog" || fail "the log tool stand-in changed; cannot slow it down"
    start 100 40 "bash $work/run.sh"
    wait_for "$list"
    keys Down
    wait_for "> $row"
    keys d
    wait_for 'Are you sure you wish to remove Orvell version 9.0 ?'
    # Three Yes at once: the first answers; the others were pressed before
    # the servers question came up.
    keys y y y
    wait_for 'The servers for Orvell version 9.0 are running.'
    sleep 1
    screen | grep -qF 'The servers for Orvell version 9.0 are running.' ||
        fail "a key pressed ahead answered the servers question"
    ! grep -q -- 'orvserv -e' "$m/orvserv.log" || fail "the servers were stopped unasked"
    keys y
    # While the log tool runs, the screen says so, not the question answered.
    wait_for 'jlog.exe -h .\RawLog'
    screen | grep -qF 'Please wait: setup is running' || fail "no word of the work going on"
    ! screen | grep -qF 'The servers for Orvell' || fail "the answered question is still shown"
    keys y
    wait_for 'There are no other vesions of Orvell installed on drive "D"'
    sleep 1
    screen | grep -qF 'There are no other vesions of Orvell installed on drive "D"' ||
        fail "a key pressed while the log tool ran answered the drive question"
    keys n
    wait_for '(empty)'
    keys Escape
    wait_for 'There are no versions of Orvell installed on this system.'
    keys n
    wait_end 0
    grep -qx 'RemovePreviousVersions -> 2' "$work/engine.out" || fail "result: $(cat "$work/engine.out")"
    [ -e "$m/D/orvman/Save8.1/rawlog.001" ] || fail "the older save set is gone"
    [ -e "$m/D/orvman/Save9.0/jlog-h.001" ] || fail "the new save set is gone"
    release_gone
    terminal_given_back
    ;;
background)
    # A shell with job control, as a person has one.
    start 100 40 "env -i PATH=$PATH HOME=$work TERM=screen LC_ALL=C.UTF-8 PS1='shell> ' bash --norc --noprofile -i"
    wait_for 'shell>'
    stopped() {  # the engine's process is stopped
        local i
        for ((i = 0; i < 200; i++)); do
            [ -s "$work/engine.pid" ] &&
                [ "$(awk '{print $3}' "/proc/$(cat "$work/engine.pid")/stat" 2>/dev/null)" = T ] &&
                return 0
            sleep 0.1
        done
        fail "the engine never stopped"
    }
    for how in "background TERM Terminated" "ctrl-z HUP Hangup"; do
        read -r way sig said <<<"$how"
        rm -f "$work/engine.pid" "$work/stty.txt"
        keys clear Enter
        if [ "$way" = background ]; then
            keys "bash $work/engine.sh &" Enter
        else
            keys "bash $work/engine.sh" Enter
            wait_for "$list"
            keys C-z
        fi
        stopped
        # The shell's kill continues a job it knows is stopped, so that the
        # signal can be taken.
        keys jobs Enter
        wait_for 'Stopped'
        keys "kill -$sig %1" Enter
        pid=$(cat "$work/engine.pid")
        for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        ! kill -0 "$pid" 2>/dev/null || fail "the engine did not end on SIG$sig"
        keys Enter
        wait_for "$said"
        keys "stty -a >$work/stty.txt" Enter
        for ((i = 0; i < 50; i++)); do [ -s "$work/stty.txt" ] && break; sleep 0.1; done
        terminal_given_back
    done
    ;;
suspend)
    # A shell with job control, as a person has one.
    start 100 40 "env -i PATH=$PATH HOME=$work TERM=screen LC_ALL=C.UTF-8 PS1='shell> ' bash --norc --noprofile -i"
    wait_for 'shell>'
    keys "bash $work/engine.sh" Enter
    wait_for "$list"
    keys C-z
    wait_for 'Stopped'
    wait_for 'shell>'
    [ "$(pane '#{alternate_on}')" = 0 ] || fail "stopped with the alternate screen on"
    keys "stty -a >$work/stty.txt" Enter
    for ((i = 0; i < 50; i++)); do [ -s "$work/stty.txt" ] && break; sleep 0.1; done
    terminal_given_back
    # An empty screen: only a redraw can bring the list back.
    keys "printf '\\033[H\\033[2J'" Enter
    for ((i = 0; i < 50; i++)); do screen | grep -qF 'Remove Previous' || break; sleep 0.1; done
    ! screen | grep -qF 'Remove Previous' || fail "the screen was not cleared"
    keys fg Enter
    wait_for "$list"
    [ "$(pane '#{alternate_on}')" = 1 ] || fail "no alternate screen after fg"
    # Keys act one by one again, without echo: Tab moves the focus to a button.
    keys Tab
    wait_for '*[ '
    ! screen | grep -q '\^I' || fail "keys are echoed after fg"
    keys Escape
    wait_for '+-- Exit Setup'
    keys x
    wait_for 'shell>'
    grep -qx 'RemovePreviousVersions -> 2' "$work/engine.out" || fail "result: $(cat "$work/engine.out")"
    rm -f "$work/stty.txt"
    keys "stty -a >$work/stty.txt" Enter
    for ((i = 0; i < 50; i++)); do [ -s "$work/stty.txt" ] && break; sleep 0.1; done
    terminal_given_back
    ;;
resize)
    start 100 40 "bash $work/run.sh"
    wait_for "$list"
    framed 100
    tmux -L "$sock" resize-window -t t -x 60 -y 40
    framed 60
    tmux -L "$sock" resize-window -t t -x 90 -y 40
    framed 90
    keys Escape
    wait_for '+-- Exit Setup'
    keys x
    wait_end 0
    ;;
signals)
    for sig in TERM HUP; do
        start 100 40 "bash $work/run.sh"
        wait_for "$list"
        kill -s "$sig" "$(cat "$work/engine.pid")"
        wait_end $((128 + $(kill -l "$sig")))
        terminal_given_back
    done
    ;;
width80)
    start 80 40 "bash $work/run.sh"
    wait_for "$list"
    framed 80
    delete_to_user_id
    framed 80
    keys -l jsmith
    keys Enter
    wait_for "$list"
    wait_for '(empty)'
    framed 80
    keys Escape
    wait_for '+-- Exit Setup'
    framed 80
    keys x
    wait_end 0
    release_gone
    [ "$(pane '#{history_size}')" = 0 ] || fail "$(pane '#{history_size}') lines went to the scrollback"
    ;;
utf8)
    start 100 40 "bash $work/run.sh"
    wait_for "$list"
    delete_to_user_id
    keys -l 'Jü'
    wait_for '*Entry: [Jü_]'
    keys BSpace
    wait_for '*Entry: [J_]'
    keys -l 'ürgen'
    wait_for '*Entry: [Jürgen_]'
    keys Enter
    wait_for '(empty)'
    keys Escape
    wait_for '+-- Exit Setup'
    keys x
    wait_end 0
    release_gone
    hist -s r Master 0.0 | grep -q 'Installer: Jürgen' || fail "the removal is not Jürgen's: $(hist -s r Master 0.0)"
    ;;
small)
    # At 40 x 12 the screens taller than the terminal keep their title and
    # the text that says why they ask, and scroll the rest. The log tool
    # is gone, so the removal ends at Confirm Unregister.
    rm "$m/D/orvman/9.0/bin/jlog.exe"
    start 40 12 "bash $work/run.sh"
    wait_for "+-- Remove Previous"
    wait_for 'Setup has detected the following'
    wait_for 'PgUp/PgDn scroll'
    framed 40
    keys NPage
    wait_for ' lines above, '
    ! screen | grep -qF 'Setup has detected the following' || fail "PgDn did not scroll"
    screen | grep -qF '+-- Remove Previous' || fail "the title scrolled away"
    keys PPage
    wait_for 'Setup has detected the following'
    # Down chooses the release and brings the list into view.
    delete_to_user_id '9.0'
    framed 40
    keys -l jsmith
    keys Enter
    for ((i = 0; i < 300; i++)); do
        s=$(screen)
        grep -qF -- '+-- Confirm Unregister' <<<"$s" && break
        # The boxes of the files step that cannot finish.
        grep -qF -- '[Stop]' <<<"$s" && keys Enter
        sleep 0.1
    done
    wait_for '+-- Confirm Unregister'
    wait_for 'Orvell version 9.0 could not be'
    wait_for 'PgUp/PgDn scroll'
    framed 40
    for ((i = 0; i < 5; i++)); do
        screen | grep -qF 'Do you wish to unregister version' && break
        press NPage
    done
    wait_for 'Do you wish to unregister version'
    screen | grep -qF '+-- Confirm Unregister' || fail "the title scrolled away"
    keys y
    wait_for "+-- Remove Previous"
    # The list is back, shown from the top; a key on the list brings it into view.
    keys Down
    wait_for '(empty)'
    keys Escape
    wait_for '+-- Exit Setup'
    keys x
    wait_end 0
    terminal_given_back
    ;;
grow_working)
    # A window made larger while a program runs gets the working screen
    # drawn again to its new width at once, not when the program ends.
    jlog=$m/D/orvman/9.0/bin/jlog.exe
    sed -i '2i sleep 15' "$jlog"
    grep -q '^sleep 15' "$jlog" || fail "the log tool stand-in changed; cannot slow it down"
    start 60 30 "bash $work/run.sh"
    wait_for "+-- Remove Previous"
    delete_to_user_id '9.0'
    keys -l jsmith
    keys Enter
    wait_for 'jlog.exe'
    framed 60
    for width in 90 70; do
        tmux -L "$sock" resize-window -t t -x "$width" -y 40
        end=$((SECONDS + 3))
        while ((SECONDS < end)) && ! is_framed "$width"; do sleep 0.1; done
        is_framed "$width" ||
            fail "the working screen was not drawn again: $(cat "$work/framed.txt")"
        screen | grep -qF 'Please wait: setup is running' || fail "no longer the working screen"
    done
    wait_for '(empty)'
    keys Escape
    wait_for '+-- Exit Setup'
    keys x
    wait_end 0
    release_gone
    ;;
no_terminal)
    command -v setsid >/dev/null || { echo "setsid is not installed"; exit 77; }
    setsid -w env QMX_UI=terminal ASAN_OPTIONS=detect_leaks=0 "$engine" --machine "$m" \
        --transcript "$work/transcript.jsonl" "$setupassist" "$work/road.txt" \
        </dev/null >"$work/engine.out" 2>"$work/engine.err" || fail "engine status $?"
    grep -q '^QMX_UI=terminal: no terminal' "$work/engine.err" || fail "no word of the missing terminal"
    grep -qx 'RemovePreviousVersions -> -1' "$work/engine.out" || fail "result: $(cat "$work/engine.out")"
    grep -q '"not shown: no terminal' "$work/transcript.jsonl" || fail "transcript: $(cat "$work/transcript.jsonl")"
    [ -e "$m/D/orvman/9.0" ] || fail "the release went without anyone asked"
    ;;
*)
    echo "unknown case $what" >&2
    exit 2
    ;;
esac
echo "terminal $what: ok"
