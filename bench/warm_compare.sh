#!/usr/bin/env bash
# Warm-cache comparison of scan_bench with the yardstick at one thread per
# processor, interleaved in one run (two warm-up runs first).
#
#   bench/warm_compare.sh [-r ROUNDS] [-p LIMITPROBE] [-b SCAN_BENCH] PATH
#
# Prints each run's wall time and per round the ratio of scan_bench's scan
# (its own "scan_ms": from making the tree builder to the finished tree) to
# limitprobe's whole run, the same ratio by scan_bench's whole process (which
# adds loading its shared libraries, the bench's own totals over the tree
# and freeing the tree at exit), and scan_bench's peak resident memory.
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
  rss=$(json_field peak_rss_kb "$out")
  ahead=$(json_field listed_ahead "$out")
  scan=$(json_field scan_ms "$out")
  ratio=$(ratio_of "$scan" "$p")
  ratios+=("$ratio")
  echo "round $r: limitprobe-$threads ${p} ms, scan_bench scan ${scan} ms (process ${b} ms), ratio ${ratio} (process $(ratio_of "$b" "$p")), peak_rss ${rss} KiB, listed_ahead ${ahead}"
done
echo "ratios: ${ratios[*]}"
