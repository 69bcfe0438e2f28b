#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# but only those that are missing, so a second run costs nothing.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
      libbenchmark-dev unixodbc-dev libodbcinst2 odbcinst valgrind hyperfine tmux python3 clang-format
      pkg-config groff-base
      dpkg-dev debhelper lintian  # the Debian packages and their test
      ansible-core  # the local-facts test runs a real Ansible
      prometheus-node-exporter prometheus curl)  # the metrics test: exporter, promtool, a scrape
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
