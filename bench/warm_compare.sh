#!/usr/bin/env bash
# Warm-cache comparison of scan_bench with the yardstick at one thread per
# processor, interleaved in one run (two warm-up runs first).
#
#   bench/warm_compare.sh [-r ROUNDS] [-p LIMITPROBE] [-b SCAN_BENCH] PATH
#
# Prints each run's wall time and per round the ratio scan_bench /
# limitprobe, and scan_bench's peak resident memory.
set -euo pipefail
rounds=5
source "$(dirname "$0")/compare_common.sh"
threads=$(nproc)
build_probe
"$probe" "$path" "$threads" > /dev/null
"$bench" --threads "$threads" "$path" > /dev/null
ratios=()
for ((r = 1; r <= rounds; r++)); do
  start=$(now_ms); nice -n "${NICE:-0}" "$probe" "$path" "$threads" > /dev/null; p=$(( $(now_ms) - start ))
  start=$(now_ms); out=$(nice -n "${NICE:-0}" "$bench" --threads "$threads" "$path"); b=$(( $(now_ms) - start ))
  rss=$(grep -o '"peak_rss_kb":[0-9]*' <<< "$out" | cut -d: -f2)
  ahead=$(grep -o '"listed_ahead":[0-9]*' <<< "$out" | cut -d: -f2)
  ratio=$(awk -v a="$b" -v b="$p" 'BEGIN { printf "%.3f", a / b }')
  ratios+=("$ratio")
  echo "round $r: limitprobe-$threads ${p} ms, scan_bench ${b} ms, ratio ${ratio}, peak_rss ${rss} KiB, listed_ahead ${ahead}"
done
echo "ratios: ${ratios[*]}"
