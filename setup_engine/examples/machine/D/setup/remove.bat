#!/bin/sh
# Stand-in for the setup's removal script: deletes the directory named by its
# argument (a Windows path of this machine) and everything below it.
target="$1"
case "$target" in
  ""|*..*) echo "remove.bat: refusing \"$target\"" >&2; exit 1 ;;
esac
drive=$(printf '%s' "$target" | cut -c1 | tr 'a-z' 'A-Z')
rest=$(printf '%s' "$target" | cut -c3- | tr '\\' '/')
rm -rf "$QMX_MACHINE/$drive$rest"
