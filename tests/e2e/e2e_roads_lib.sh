# Sourced after e2e_lib.sh by the scripts that take release 9.0 of the
# example machine down one road after another, with engine, histdll, tool
# and examples set:
#   hist ARGS: the qmxhist tool on the machine's store;
#   fresh_road ROAD: a fresh copy of the example machine with the history
#     library and release 9.0 recorded; the road's files are named ROAD;
#   call_export LIBRARY SCRIPT-LINE [engine options]: one export call, its
#     transcript in $work/ROAD.jsonl and its output in $work/ROAD.out;
#   no_boxes: fails the road whose transcript shows a box.
hist() { QMXHIST_BASEDIR=$m/C/WINDOWS "$tool" "$@"; }
fresh_road() {
  rm -rf "$work/machine"
  copy_machine "$examples"
  ln -s "$histdll" "$m/C/WINDOWS/system32/qmxhist.dll"
  hist -k >/dev/null
  hist -a I -p Orvell -v V9.0.0.0 -t PR -n installer
  road=$1
}
call_export() {
  lib=$1 line=$2
  shift 2
  printf '%s\n' "$line" | "$engine" --machine "$m" --transcript "$work/$road.jsonl" "$@" "$lib" - \
    >"$work/$road.out"
}
no_boxes() {
  ! grep -q '"event":"box"' "$work/$road.jsonl" ||
    fail "$road: boxes $(grep '"event":"box"' "$work/$road.jsonl")"
}
