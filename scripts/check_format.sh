#!/usr/bin/env bash
# Fails, naming each file, when a C or C++ source differs from what the
# repository's .clang-format makes of it. Fix with: clang-format -i FILE
# One clang-format run over every file: a process per file costs far more
# than the formatting itself.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t listed < <(git ls-files '*.c' '*.h' '*.cc' '*.cpp' '*.hpp')
else
  mapfile -t listed < <(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.h' -o -name '*.cc' -o -name '*.cpp' -o -name '*.hpp' \) -print)
fi
files=()
for f in "${listed[@]}"; do
  [ -e "$f" ] && files+=("$f")
done
((${#files[@]})) || exit 0
# Each difference is reported as "FILE:LINE:COL: error: ..."; name each file once.
if out=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  exit 0
fi
bad=$(printf '%s\n' "$out" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ -z "$bad" ]; then
  printf '%s\n' "$out" >&2   # clang-format failed for another reason
  exit 1
fi
while IFS= read -r f; do
  echo "not formatted: $f (clang-format -i $f)" >&2
done <<<"$bad"
exit 1
