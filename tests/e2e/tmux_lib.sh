# Sourced by the tests that drive the terminal front end inside tmux: a tmux
# server of their own, a work folder that goes at the end, and reading the
# screen, pressing keys and waiting. The caller names its window $session.
command -v tmux >/dev/null || { echo "tmux is not installed (scripts/deps.sh installs it)"; exit 77; }

work=$(mktemp -d)
sock="qmx-$session-$$"
cleanup() {
    tmux -L "$sock" kill-server 2>/dev/null || true
    # The engine in the pane may still be writing its last lines when the
    # server goes; a second try after it has ended removes what it left.
    rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; } || true
}
trap cleanup EXIT
screen() { tmux -L "$sock" capture-pane -p -t "$session" 2>/dev/null || true; }
keys() { tmux -L "$sock" send-keys -t "$session" "$@"; }
fail() {
    echo "FAIL: $*" >&2
    echo "--- screen:" >&2
    screen >&2
    echo "--- engine output:" >&2
    cat "$work/engine.out" "$work/engine.err" 2>/dev/null >&2 || true
    exit 1
}
# Waits until the screen shows TEXT (a fixed string); a front end that never
# draws it fails the test instead of hanging it.
wait_for() {
    local end=$((SECONDS + 60))
    while ((SECONDS < end)); do
        screen | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    fail "the screen never showed: $1"
}
# Presses KEY on the screen shown now and waits until it has changed, so a
# key meant for one box never reaches the next; a key that changes nothing
# fails the test.
press() {
    local before i
    before=$(screen)
    keys "$1"
    for ((i = 0; i < 200; i++)); do
        [ "$(screen)" != "$before" ] && return 0
        sleep 0.05
    done
    fail "key $1 changed nothing"
}
