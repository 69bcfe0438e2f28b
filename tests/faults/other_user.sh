#!/usr/bin/env bash
# Another local user against a store that root keeps: it can read the store
# but cannot empty, forge, replace or redirect any store file or folder. A
# store left writable by anyone (as older builds made it) is made
# owner-writable by -k, which says so. Locks the user takes hold none of
# root's writers up: they wait only for the lock file only root can open,
# and for a bounded time; a file or folder the user may not read is an
# error to her, never "not installed"; files or folders she owns or put in
# root's store, and a file linked in from elsewhere, are named by -k and
# --check and neither read nor written. Runs as root; skipped
# otherwise. The account is removed again when this script created it.
#
# Usage: other_user.sh TOOL LOCK_HOLDER
set -uo pipefail
tool=$1
holder=$2
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: acting as another user needs root"
    exit 77
fi
other=qmxhist-other
created=0
if ! id "$other" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "$other" 2>/dev/null ||
        { echo "skipped: cannot create the account $other"; exit 77; }
    created=1
fi
as_other() { setpriv --reuid="$other" --regid="$(id -g "$other")" --clear-groups -- "$@"; }

base=$(mktemp -d "${TMPDIR:-/tmp}/qmxuser.XXXXXX")
hpid=
cleanup() {
    [ -n "$hpid" ] && kill "$hpid" 2>/dev/null
    rm -rf "$base"
    [ "$created" = 1 ] && userdel "$other" 2>/dev/null
}
trap cleanup EXIT
chmod 0755 "$base"
export QMXHIST_BASEDIR=$base/etc
vendor=$QMXHIST_BASEDIR/Veldmark
hist=$vendor/history
fails=0
fail() {
    echo "$*" >&2
    fails=$((fails + 1))
}

# A store as older builds left it: folders 0777, files 0666.
mkdir -m 0755 "$QMXHIST_BASEDIR"
mkdir -m 0777 "$vendor" "$hist"
chmod 0777 "$vendor" "$hist"
printf 'SP=1\aN=0\aT=0\aO=1\aST=0\aUN=old\aTL=0.1\aC=Orvell\aD=16/02/06\aT=11:19\a\n' >"$hist/master-0.0"
printf 'SP=0\aN=1\aT=1\aO=1\aST=1\aUN=old\aD=16/02/06\aT=11:19\a\n' >"$hist/orvell-1.0"
chmod 0666 "$hist/master-0.0" "$hist/orvell-1.0"
"$tool" -k 2>"$base/said" || fail "-k failed"
for path in "$vendor" "$hist" "$hist/master-0.0" "$hist/orvell-1.0"; do
    grep -q -F "$path " "$base/said" || fail "-k did not say it changed $path"
done
for folder in "$vendor" "$hist"; do
    [ "$(stat -c %a "$folder")" = 755 ] || fail "$folder is $(stat -c %a "$folder"), want 755"
done
"$tool" -k 2>"$base/said"
[ -s "$base/said" ] && fail "-k on a sound store said: $(cat "$base/said")"

# Root records more; the new files are owner-only whatever root's umask.
(umask 0 && "$tool" -a I -p orvell -v T1.0.1.1 -t FX -n root &&
    "$tool" -a I -p orvell -v T2.0.0.1 -t PR -n root) || fail "root's appends failed"
for file in "$hist"/*; do
    [ "$(stat -c %a "$file")" = 644 ] || fail "$file is $(stat -c %a "$file"), want 644"
done
before=$(cd "$hist" && ls -l --time-style=+ . && sha256sum ./*)

# The other user reads...
as_other "$tool" -e -t FX orvell T1.0.1.1 >/dev/null
[ $? -eq 1 ] || fail "the other user cannot read the store"
# ...and changes nothing.
attempts=(
    ": > '$hist/master-0.0'"
    ": > '$hist/orvell-1.0'"
    "printf 'SP=9\aN=9\aT=5\aO=1\aST=1\a\n' >> '$hist/orvell-1.0'"
    "rm -f '$hist/master-0.0'"
    "mv '$hist/orvell-1.0' '$hist/x'"
    "ln -sf /etc/shadow '$hist/master-0.0'"
    "ln -s /etc/shadow '$hist/orvell-3.0'"
    "mkfifo '$hist/orvell-4.0'"
    "chmod 0666 '$hist/orvell-1.0'"
    "mv '$hist' '$vendor/h2'"
    "rm -rf '$hist'"
    "ln -s /tmp '$vendor/history2'"
    "mv '$vendor' '$QMXHIST_BASEDIR/V2'"
    "'$tool' -a I -p orvell -v T1.0.1.9 -t FX -n other"
    "'$tool' -a I -p evil -v T1.0.0.1 -t PR -n other"
    "'$tool' -a U -p orvell -v T1.0 -t PR -n other"
)
for cmd in "${attempts[@]}"; do
    as_other sh -c "$cmd" >/dev/null 2>&1 && fail "the other user could: $cmd"
done
after=$(cd "$hist" && ls -l --time-style=+ . && sha256sum ./*)
[ "$before" = "$after" ] || fail "the store changed: $(diff <(echo "$before") <(echo "$after"))"
[ -d "$hist" ] && [ ! -L "$hist" ] || fail "the history folder was replaced"

sums() { (cd "$hist" && ls -l --time-style=+ . && sha256sum ./*); }

# HOLDER FILE as USER (root when empty) holds a shared lock on FILE; hpid is
# its process.
hold() {
    # Started as itself, not through a function, so that $! is its process;
    # the word of the holder before it must not count.
    rm -f "$base/held"
    if [ -n "${2:-}" ]; then
        setpriv --reuid="$2" --regid="$(id -g "$2")" --clear-groups -- "$holder" "$1" 60 >"$base/held" 2>&1 &
    else
        "$holder" "$1" 60 >"$base/held" 2>&1 &
    fi
    hpid=$!
    for ((i = 0; i < 100; i++)); do
        grep -q locked "$base/held" 2>/dev/null && return 0
        kill -0 "$hpid" 2>/dev/null || { hpid=; return 1; }
        sleep 0.1
    done
    return 1
}
release_hold() {
    [ -n "$hpid" ] && kill "$hpid" 2>/dev/null && wait "$hpid" 2>/dev/null
    hpid=
}
writers=(
    "-a I -p orvell -v T3.0.0.1 -t PR -n root"
    "-a I -p orvell -v T1.0.1.2 -t FX -n root"
    "-a U -p orvell -v T3.0 -t PR -n root"
)
# Her locks on the store's files (any reader may take one) hold nothing up.
for locked in master-0.0 orvell-1.0; do
    hold "$hist/$locked" "$other" || fail "her lock on $locked was not taken"
    for args in "${writers[@]}"; do
        # shellcheck disable=SC2086
        QMXHIST_LOCK_TIMEOUT=2 timeout 30 "$tool" $args 2>"$base/err" ||
            fail "$args beside her lock on $locked failed: $(cat "$base/err")"
        grep -q "waiting for\|gave up" "$base/err" && fail "$args waited for her: $(cat "$base/err")"
    done
    release_hold
done
"$tool" -a U -p orvell -v T1.0.1.2 -t FX -n root || fail "removing the fix failed"
# The lock writers wait for is a file only root can open.
lockfile=$vendor/history.lock
[ "$(stat -c '%U %a' "$lockfile")" = "root 600" ] || fail "lock file: $(stat -c '%U %a' "$lockfile")"
hold "$lockfile" "$other" && fail "she could lock $lockfile"
release_hold
# Held by one of root's own, it is waited for, a bounded time, and named.
hold "$lockfile" || fail "root's lock on $lockfile was not taken"
for args in "${writers[@]:0:2}"; do
    before=$(sums)
    # shellcheck disable=SC2086
    QMXHIST_LOCK_TIMEOUT=2 timeout 30 "$tool" $args 2>"$base/err"
    rc=$?
    [ "$rc" -eq 4 ] || fail "$args beside root's lock: exit $rc, want 4"
    grep -q -x -F "qmxhist: $lockfile: waiting for the lock (locked by process $hpid)" "$base/err" ||
        fail "$args did not say what it waits for: $(cat "$base/err")"
    grep -q -F "qmxhist: $lockfile: still locked after 2 s; gave up" "$base/err" ||
        fail "$args did not say it gave up: $(cat "$base/err")"
    [ "$(sums)" = "$before" ] || fail "$args wrote while the store was locked"
    # 0: no wait at all, and nothing said about waiting.
    # shellcheck disable=SC2086
    QMXHIST_LOCK_TIMEOUT=0 "$tool" $args 2>"$base/err"
    [ $? -eq 4 ] && ! grep -q "waiting for" "$base/err" && grep -q "gave up" "$base/err" ||
        fail "$args with no wait allowed: $(cat "$base/err")"
done
release_hold
"$tool" -a I -p orvell -v T1.0.1.2 -t FX -n root || fail "appending after the lock went failed"

# What she may not read is an error to her, never "not installed".
unreadable() {
    local what=$1 rc
    as_other "$tool" -e -t PR orvell T1.0.0.1 >/dev/null 2>"$base/err"
    rc=$?
    [ "$rc" -eq 4 ] && grep -q -F "$hist" "$base/err" ||
        fail "$what: -e -t PR answered $rc: $(cat "$base/err")"
    # -y exits with the library's code (100, open failed), never 1 (none).
    for c in "4|-e -t FX orvell T1.0.1.1" "100|-y orvell" "0|--facts"; do
        IFS='|' read -r want args <<<"$c"
        # shellcheck disable=SC2086
        as_other "$tool" $args >/dev/null 2>"$base/err"
        rc=$?
        [ "$rc" -eq "$want" ] || fail "$what: $args answered $rc: $(cat "$base/err")"
    done
}
chmod 0600 "$hist/orvell-1.0" "$hist/orvell-2.0"
unreadable "0600 release files"
grep -q -F "$hist/orvell-1.0: Permission denied" "$base/err" || fail "--facts did not name the file: $(cat "$base/err")"
chmod 0644 "$hist/orvell-1.0" "$hist/orvell-2.0"
chmod 0700 "$hist"
unreadable "a 0700 history folder"
chmod 0755 "$hist"

# A store left writable by anyone, in which she replaced a release file and
# the master file with her own, and root linked in a file from elsewhere.
rm -rf "$vendor"
mkdir -m 0777 "$vendor" "$hist"
chmod 0777 "$vendor" "$hist"
printf 'SP=1\aN=0\aT=0\aO=1\aST=0\aUN=old\aTL=0.1\aC=Orvell\aD=16/02/06\aT=11:19\a\n' >"$hist/master-0.0"
printf 'SP=0\aN=1\aT=1\aO=1\aST=1\aUN=old\aD=16/02/06\aT=11:19\a\n' >"$hist/orvell-1.0"
chmod 0666 "$hist/master-0.0" "$hist/orvell-1.0"
for f in master-0.0 orvell-1.0; do
    as_other sh -c "cp '$hist/$f' '$hist/.$f' && mv -f '$hist/.$f' '$hist/$f' && chmod 0666 '$hist/$f'" ||
        fail "she could not replace $f"
done
printf 'SP=0\aN=1\aT=1\aO=1\aST=1\a\n' >"$base/outside"
chmod 0666 "$base/outside"
ln "$base/outside" "$hist/orvell-5.0"
before=$(sums)
"$tool" -k 2>"$base/said"
[ $? -ne 0 ] || fail "-k succeeded on a store with files it cannot trust"
for f in master-0.0 orvell-1.0 orvell-5.0; do
    grep -q -F "$hist/$f is not the store's own" "$base/said" || fail "-k did not name $f: $(cat "$base/said")"
done
[ "$(stat -c %a "$base/outside")" = 666 ] || fail "-k changed the linked file outside the store"
# Readers refuse them too: what they say could be anyone's.
for c in "4|-e -t FX orvell T1.0.1.1|orvell-1.0" "100|-y orvell|master-0.0" "0|--facts|master-0.0"; do
    IFS='|' read -r want args file <<<"$c"
    # shellcheck disable=SC2086
    "$tool" $args >/dev/null 2>"$base/err"
    rc=$?
    [ "$rc" -eq "$want" ] && grep -q -F "$hist/$file" "$base/err" ||
        fail "$args on her files answered $rc: $(cat "$base/err")"
done
writes=(
    "-a I -p orvell -v T1.0.1.3 -t FX -n root"
    "-a I -p orvell -v T6.0.0.1 -t PR -n root"
    "-a U -p orvell -v T1.0 -t PR -n root"
    "-a I -p orvell -v T5.0.1.1 -t FX -n root"
    "-a U -p orvell -v T5.0 -t PR -n root"
)
for args in "${writes[@]}"; do
    # shellcheck disable=SC2086
    "$tool" $args 2>"$base/err"
    [ $? -eq 4 ] && grep -q -F "$hist/" "$base/err" || fail "root could: $args ($(cat "$base/err"))"
done
[ "$(sums)" = "$before" ] || fail "files root may not trust changed: $(diff <(echo "$before") <(sums))"

# Folders she owns: Veldmark (in which she put a history of her own), or
# only the history folder. Nothing in them is trusted: readers and writers
# refuse them naming the folder and her, -k and --check name it, and
# nothing of hers changes.
for mine in vendor history; do
    rm -rf "$vendor"
    "$tool" -k && "$tool" -a I -p orvell -v T1.0.0.1 -t PR -n root &&
        "$tool" -a I -p orvell -v T1.0.1.1 -t FX -n root || fail "setting up for $mine failed"
    if [ "$mine" = vendor ]; then
        chown "$other" "$vendor"
        as_other sh -c "mv '$hist' '$vendor/old' && cp -a '$vendor/old' '$hist'" || fail "she could not swap history"
        owned=$vendor
    else
        chown -R "$other" "$hist"
        owned=$hist
    fi
    before=$(sums)
    said="$owned: owned by uid $(id -u "$other"), not by root"
    for c in "1|-k" "4|-e -t FX orvell T1.0.1.1" "100|-y orvell" "4|-a I -p orvell -v T1.0.1.9 -t FX -n root"         "4|-a I -p orvell -v T2.0.0.1 -t PR -n root"; do
        IFS='|' read -r want args <<<"$c"
        # shellcheck disable=SC2086
        "$tool" $args >/dev/null 2>"$base/err"
        rc=$?
        [ "$rc" -eq "$want" ] && grep -q -F "$said" "$base/err" ||
            fail "her $mine folder: $args answered $rc: $(cat "$base/err")"
    done
    "$tool" --check >"$base/out" 2>&1
    [ $? -eq 1 ] && grep -q -F "$owned: owned by uid" "$base/out" || fail "--check on her $mine folder: $(cat "$base/out")"
    [ "$(sums)" = "$before" ] || fail "root changed her $mine folder"
    [ "$(stat -c %U "$owned")" = "$other" ] || fail "-k took her $mine folder on"
done

[ "$fails" -eq 0 ] && echo "another user: store read, nothing changed, locks waited for a bounded time, untrusted files left alone"
[ "$fails" -eq 0 ]
