#!/usr/bin/env bash
# `qmxhist --metrics FILE` read by Prometheus' own node exporter: an instance
# of our own with only its textfile collector, on a free loopback port, is
# scraped over HTTP and must carry the series; promtool passes the file.
# Usage: node_exporter_test.sh path/to/qmxhist
set -u
tool=$(realpath "$1")
for cmd in prometheus-node-exporter promtool curl; do
    command -v "$cmd" >/dev/null ||
        { echo "$cmd is missing: scripts/deps.sh installs it"; exit 1; }
done
work=$(mktemp -d)
exporter=
stop() {
    # Only the exporter this test started.
    if [ -n "$exporter" ]; then kill "$exporter" 2>/dev/null; wait "$exporter" 2>/dev/null; fi
    rm -rf "$work"
}
trap stop EXIT

export QMXHIST_BASEDIR=$work/store
mkdir -p "$QMXHIST_BASEDIR" "$work/textfile"
"$tool" -k &&
    "$tool" -a I -p Orvell -v T9.0.0.7 -t PR -n admin -l /opt/orvell -g 13/12/26 -h 22:46 &&
    "$tool" -a I -p orvell -v T9.0.1.20 -t FX -n admin -g 13/12/26 -h 22:47 &&
    "$tool" -a I -p orvsql -v V2.3.0.1 -t PR -n admin -g 13/12/26 -h 22:48 &&
    "$tool" --metrics "$work/textfile/qmxhist.prom" || exit 1

fails=0
if ! promtool check metrics < "$work/textfile/qmxhist.prom" > "$work/promtool" 2>&1; then
    echo "promtool finds fault with the metrics:"; cat "$work/promtool"; fails=1
fi

# A free port: the kernel picks one, the exporter takes it a moment later
# (tried again should another program take it first).
scraped=
for attempt in 1 2 3; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    prometheus-node-exporter --web.listen-address="127.0.0.1:$port" \
        --collector.disable-defaults --collector.textfile \
        --collector.textfile.directory="$work/textfile" > "$work/exporter.log" 2>&1 &
    exporter=$!
    for _ in $(seq 1 50); do
        if curl -sf --max-time 5 "http://127.0.0.1:$port/metrics" -o "$work/scrape"; then
            scraped=1; break 2
        fi
        kill -0 "$exporter" 2>/dev/null || break
        sleep 0.2
    done
    kill "$exporter" 2>/dev/null; wait "$exporter" 2>/dev/null; exporter=
done
if [ -z "$scraped" ]; then
    echo "the node exporter did not answer:"; cat "$work/exporter.log"; exit 1
fi

when=$(date -d '2026-12-13 22:48' +%s)
for series in \
    'qmxhist_release_info{product="orvell",release="9.0",status="T",version="T9.0.0.7"} 1' \
    'qmxhist_release_info{product="orvsql",release="2.3",status="V",version="V2.3.0.1"} 1' \
    'qmxhist_fix_installed{fix="9.0.1.0020",product="orvell",release="9.0"} 1' \
    'qmxhist_store_sound 1' \
    'node_textfile_scrape_error 0'; do
    if ! grep -qxF "$series" "$work/scrape"; then
        echo "the scrape lacks: $series"; fails=1
    fi
done
# The exporter writes numbers in its own float form: compared as numbers.
last=$(awk '$1 == "qmxhist_last_change_timestamp_seconds" { printf "%d", $2 }' "$work/scrape")
if [ "$last" != "$when" ]; then
    echo "the last change is '$last', not $when (13/12/26 22:48 local time)"; fails=1
fi
if ! grep -q '^# TYPE qmxhist_release_info gauge$' "$work/scrape"; then
    echo "the scrape lacks the TYPE of qmxhist_release_info"; fails=1
fi
[ "$fails" = 0 ] || { echo "--- scraped:"; grep -E '^(# [A-Z]+ )?(qmxhist|node_textfile)' "$work/scrape"; }
exit $fails
