#!/usr/bin/env bash
# Ansible's own setup module reads `qmxhist --facts` as a local fact (an
# executable in fact_path) on a small fleet of local-connection hosts, and
# README's fleet playbook reports for each host whether it has a fix, asked
# in the form people type. One host has the fix, one lacks it, one has a
# damaged release beside the fix, one has no store at all: none drops out.
# Offline: connection local, every host on this machine.
# Usage: ansible_facts_test.sh path/to/qmxhist [hosts-per-kind]
set -u
tool=$(realpath "$1")
copies=${2:-1}
command -v ansible-playbook >/dev/null ||
    { echo "ansible-playbook is missing: scripts/deps.sh installs ansible-core"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A host: its store and its facts.d, the fact script pointing at the store.
host() {
    local name=$1 store=$work/$1/store
    mkdir -p "$work/$name/facts.d"
    printf '#!/bin/sh\nQMXHIST_BASEDIR=%q exec %q --facts\n' "$store" "$tool" \
        > "$work/$name/facts.d/qmxhist.fact"
    chmod +x "$work/$name/facts.d/qmxhist.fact"
    echo "$name ansible_connection=local facts_dir=$work/$name/facts.d" >> "$work/hosts"
}
# The setup libraries spell the product "Orvell"; the fact's key is lower case.
orvell() {
    local store=$work/$1/store
    mkdir -p "$store"
    QMXHIST_BASEDIR=$store "$tool" -k &&
        QMXHIST_BASEDIR=$store "$tool" -a I -p Orvell -v T9.0.0.7 -t PR -n admin -l /opt/orvell &&
        QMXHIST_BASEDIR=$store "$tool" -a I -p Orvell -v "T9.0.1.$2" -t FX -n admin &&
        QMXHIST_BASEDIR=$store "$tool" -a I -p orvsql -v T2.3.0.1 -t PR -n admin
}

for i in $(seq 1 "$copies"); do
    host "has$i" && orvell "has$i" 5 || exit 1
    host "lacks$i" && orvell "lacks$i" 4 || exit 1
    host "damaged$i" && orvell "damaged$i" 5 || exit 1
    echo "junk" >> "$work/damaged$i/store/Veldmark/history/orvsql-2.3"
    host "nostore$i" || exit 1
done

# README's playbook, as it stands there, then what it found written down.
python3 - "$(dirname "$0")/../../README.md" > "$work/play.yml" <<'PY' || exit 1
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
print(re.search(r"^```yaml\n(- hosts: all\n.*?)^```$", text, re.S | re.M).group(1), end="")
PY
cat >> "$work/play.yml" <<'PLAY'
    - name: what the playbook found, for the test
      copy:
        dest: "{{ out }}/{{ inventory_hostname }}"
        content: "{{ 'has' if facts.fixes | selectattr('service_pack', '==', fix[2])
                     | selectattr('number', '==', fix[3]) | list else 'lacks' }}
                  present={{ ansible_local.qmxhist.qmxhist.present }}
                  sound={{ ansible_local.qmxhist.qmxhist.sound }}
                  errors={{ ansible_local.qmxhist.qmxhist.errors | map(attribute='path')
                            | map('basename') | join(',') }}\n"
PLAY
# README's play takes its facts from /etc/ansible/facts.d; here each host's own.
sed -i '/^  tasks:/a\    - setup:\n        fact_path: "{{ facts_dir }}"\n        gather_subset: ["!all", "!min", "local"]' "$work/play.yml"
sed -i '/^- hosts: all/a\  gather_facts: false' "$work/play.yml"

# Ansible keeps its files in the work folder, and reads no configuration of ours.
export HOME=$work ANSIBLE_HOME=$work/ansible ANSIBLE_LOCAL_TEMP=$work/ansible/tmp
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCALHOST_WARNING=0
export ANSIBLE_PYTHON_INTERPRETER=$(command -v python3) ANSIBLE_HOST_KEY_CHECKING=0
cd "$work" || exit 1
mkdir out

fails=0
for ref in 9.0.1.5; do  # as people type it; fleet_test.py has both spellings
    rm -f out/*
    if ! ansible-playbook -i hosts -e "fix_ref=$ref out=$work/out" play.yml > "$work/log" 2>&1; then
        echo "the playbook failed for fix_ref=$ref:"; cat "$work/log"; fails=1; continue
    fi
    for i in $(seq 1 "$copies"); do
        for expect in "has$i:has present=True sound=True errors=" \
                      "lacks$i:lacks present=True sound=True errors=" \
                      "damaged$i:has present=True sound=False errors=orvsql-2.3" \
                      "nostore$i:lacks present=False sound= errors="; do
            name=${expect%%:*} want=${expect#*:}
            got=$(tr -s ' \n' ' ' < "out/$name" 2>/dev/null | sed 's/ $//')
            if [ "$got" != "$want" ]; then
                echo "fix_ref=$ref host $name: '$got', not '$want'"; fails=1
            fi
        done
    done
done
[ "$fails" = 0 ] || cat "$work/log"
exit $fails
