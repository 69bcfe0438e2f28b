#!/usr/bin/env bash
# The main job of the qmxhist tool on a demonstration store: create the store,
# record a release, a service pack group with its fixes and a fix that needs
# another, then ask the questions an installation script asks.
# Usage: scripts/demo-tool.sh path/to/qmxhist   (with QMXHIST_BASEDIR set)
set -euo pipefail
qmxhist=${1:?usage: $0 path/to/qmxhist}
# Never let a demonstration write into the system's /etc.
: "${QMXHIST_BASEDIR:?set QMXHIST_BASEDIR to the demonstration store}"
mkdir -p "$QMXHIST_BASEDIR"
history="$QMXHIST_BASEDIR/Veldmark/history"

heading() { printf '\n== %s\n' "$*"; }
command_line() { printf '$ qmxhist'; printf ' %q' "$@"; printf '\n'; }
show() { command_line "$@"; "$qmxhist" "$@"; }
# -e and -m answer through the exit status, so it is printed, not fatal.
ask() {
  command_line "$@"
  local status=0
  "$qmxhist" "$@" || status=$?
  printf '(exit status %d)\n' "$status"
}

heading "Create the store's directories"
show -k
ls "$QMXHIST_BASEDIR/Veldmark"

heading "Record release 9.0 of orvell, build 7"
show -a I -p orvell -v T9.0.0.7 -t PR -n admin -l /opt/orvell -c "first install"

heading "Record service pack 1 (build 12) as a group with two fixes"
show -a I -p orvell -v V9.0.1.12 -t SS -n admin -l /opt/orvell/sp1
show -a I -p orvell -v V9.0.1.3 -t FX -n admin -d "lib/libq.so;bin/orvd" -f "Q1203"
show -a I -p orvell -v V9.0.1.4 -t FX -n admin -d "bin/orvsql" -f "Q1210;Q1211"
show -a I -p orvell -v V9.0.1.12 -t SE -n admin

heading "Record fix 1.20, and fix 1.21 which requires it"
show -a I -p orvell -v T9.0.1.20 -t FX -n ops -d "lib/libq.so" -f "Q1301"
show -a I -p orvell -v T9.0.1.21 -t FX -n ops -d "bin/orvd" -r 9.0.1.20 -c "needs 1.20"

heading "Is it installed? (0 no, 1 yes, 2 a newer one is)"
ask -e -t FX orvell T9.0.1.20
ask -e -t FX orvell T9.0.1.99
ask -e -t SP orvell T9.0.1
ask -e -t PR orvell T9.0

heading "Current version"
show -y orvell
show -s vogn orvell T9.0

heading "Installed fixes"
show -s f orvell T9.0

heading "What must be removed with fix 1.20, and with service pack 1"
ask -m -t FX orvell T9.0.1.20
ask -m -t SP orvell T9.0.1.12

heading "Products in the master file"
show -q

heading "Summary.ini"
show -w
cat "$history/Summary.ini"

heading "The history file (fields end with BEL, shown as |)"
tr '\a' '|' < "$history/orvell-9.0"
