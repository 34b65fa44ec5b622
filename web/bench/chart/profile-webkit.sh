#!/bin/bash
# Where the engine's process spends a movers loop (bench.ts `loop=`): runs
# the loop in WebKitGTK, records the web process with perf for SECONDS from
# the loop's fourth second, and prints CPU per thread and per library.
#   bench/chart/profile-webkit.sh chart|bare|stroked [angles] [SECONDS]
set -euo pipefail
kind=$1
extra=${2:-}
window=${3:-12}
here=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
query="?loop=$kind&seconds=$((window + 8))${extra:+&$extra}"
(cd "$here" && node bench/chart.mjs --webkit "$query" >"$out/run.json" 2>&1) &
runner=$!
web=""
for _ in $(seq 1 240); do
  page=$(pgrep -f "^$(cd "$here/.." && pwd)/build/bench/webkit_page" | head -1 || true)
  [ -n "$page" ] && web=$(pgrep -P "$page" WebKitWebProces | head -1 || true)
  [ -n "$web" ] && break
  sleep 0.5
done
[ -n "$web" ] || { echo "no web process" >&2; wait $runner; exit 1; }
sleep 4
echo "web process $web" >&2
perf record -q -F 999 -g -p "$web" -o "$out/perf.data" -- sleep "$window"
wait $runner
tail -1 "$out/run.json"
perf script -i "$out/perf.data" -F comm,tid,ip,sym,dso 2>/dev/null | python3 "$here/bench/chart/perf-split.py" "$web" 999 "$window" "$out/run.json"
