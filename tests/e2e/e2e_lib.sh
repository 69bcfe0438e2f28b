# Sourced by the end-to-end scripts: a work folder removed when the script
# ends, fail MESSAGE, copy_machine EXAMPLES, which copies the example
# machine to $work/machine and sets m to it, and readme_block, which takes a
# marked block of README.md to run.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
copy_machine() {
  m=$work/machine
  cp -r "$1/machine" "$m"
}

# readme_block SOURCE_DIR MARKER BUILD_DIR MACHINE: the ```sh block after
# "<!-- MARKER -->" in README.md into $work/block.sh, its first line
# (b=$PWD/build/asan m=$(mktemp -d)) pointing at BUILD_DIR and MACHINE instead,
# and the output block that follows it into $work/expected.txt.
readme_block() {
  awk -v marker="<!-- $2 -->" -v block="$work/block.txt" -v expected="$work/expected.txt" '
       $0 == marker {on=1; next}
       on && /^```/ {n++; if (n == 4) exit; next}
       on && n == 1 {print > block}
       on && n == 3 {print > expected}' "$1/README.md"
  [ -s "$work/block.txt" ] && [ -s "$work/expected.txt" ] || fail "README block $2 not found"
  head -1 "$work/block.txt" | grep -qxF 'b=$PWD/build/asan m=$(mktemp -d)' \
    || fail "block $2 does not start with its folders: $(head -1 "$work/block.txt")"
  { echo "b='$3' m='$4'"; tail -n +2 "$work/block.txt"; } >"$work/block.sh"
}
