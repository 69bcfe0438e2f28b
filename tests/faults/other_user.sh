#!/usr/bin/env bash
# Another local user against a store that root keeps: it can read the store
# but cannot empty, forge, replace or redirect any store file or folder. A
# store left writable by anyone (as older builds made it) is made
# owner-writable by -k, which says so. Runs as root; skipped otherwise.
set -uo pipefail
tool=$1
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: acting as another user needs root"
    exit 77
fi
other=qmxhist-other
if ! id "$other" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "$other" 2>/dev/null ||
        { echo "skipped: cannot create the account $other"; exit 77; }
fi
as_other() { setpriv --reuid="$other" --regid="$(id -g "$other")" --clear-groups -- "$@"; }

base=$(mktemp -d "${TMPDIR:-/tmp}/qmxuser.XXXXXX")
trap 'rm -rf "$base"' EXIT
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

[ "$fails" -eq 0 ] && echo "another user: store read, nothing changed"
[ "$fails" -eq 0 ]
