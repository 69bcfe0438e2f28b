#!/usr/bin/env bash
# Ansible's own setup module reads `qmxhist --facts` as a local fact (an
# executable in fact_path), and a playbook on localhost asserts from it that
# a fix is installed; the same playbook fails for a fix that is not.
# Offline: connection local, no inventory but localhost.
# Usage: ansible_facts_test.sh path/to/qmxhist
set -u
tool=$(realpath "$1")
command -v ansible-playbook >/dev/null ||
    { echo "ansible-playbook is missing: scripts/deps.sh installs ansible-core"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export QMXHIST_BASEDIR=$work/store
mkdir -p "$QMXHIST_BASEDIR" "$work/facts.d"
# The setup libraries spell the product "Orvell"; the fact's key is lower case.
"$tool" -k &&
    "$tool" -a I -p Orvell -v T9.0.0.7 -t PR -n admin -l /opt/orvell &&
    "$tool" -a I -p Orvell -v T9.0.1.5 -t FX -n admin || exit 1
printf '#!/bin/sh\nQMXHIST_BASEDIR=%q exec %q --facts\n' "$QMXHIST_BASEDIR" "$tool" \
    > "$work/facts.d/qmxhist.fact"
chmod +x "$work/facts.d/qmxhist.fact"

cat > "$work/play.yml" <<PLAY
- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - name: read the local facts only
      setup:
        fact_path: $work/facts.d
        gather_subset: ['!all', '!min', 'local']
    - name: the fix is installed
      assert:
        that:
          - ansible_local.qmxhist.orvell.latest == '9.0'
          - fix in ansible_local.qmxhist.orvell.releases['9.0'].fixes
PLAY

# Ansible keeps its files in the work folder, and reads no configuration of ours.
export HOME=$work ANSIBLE_HOME=$work/ansible ANSIBLE_LOCAL_TEMP=$work/ansible/tmp
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCALHOST_WARNING=0
export ANSIBLE_PYTHON_INTERPRETER=$(command -v python3)
cd "$work" || exit 1
play() { ansible-playbook -i localhost, -e "fix=$1" play.yml > "$work/out" 2>&1; }

fails=0
if ! play 9.0.1.0005; then
    echo "the playbook failed for an installed fix:"; cat "$work/out"; fails=1
fi
if play 9.0.1.0009; then
    echo "the playbook passed for a fix that is not installed:"; cat "$work/out"; fails=1
elif ! grep -q "Assertion failed" "$work/out"; then
    echo "the playbook failed otherwise than on its assertion:"; cat "$work/out"; fails=1
fi
exit $fails
