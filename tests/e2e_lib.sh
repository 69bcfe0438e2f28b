# Sourced by the end-to-end scripts: a work folder removed when the script
# ends, fail MESSAGE, and copy_machine EXAMPLES, which copies the example
# machine to $work/machine and sets m to it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
copy_machine() {
  m=$work/machine
  cp -r "$1/machine" "$m"
}
