#!/usr/bin/env bash
# Cold-cache comparison of scan_bench with the yardstick, interleaved in one
# run: before every command the page cache is written back and dropped, and
# the commands take turns, round after round, so that a slow spell on a
# shared machine hits all of them alike. Needs root.
#
#   bench/cold_compare.sh [-r ROUNDS] [-p LIMITPROBE] [-b SCAN_BENCH] PATH [-- EXTRA_SCAN_BENCH_ARGS...]
#
# Prints one line per run ("<name> <wall ms>") and, per round and at the
# end, the ratio of scan_bench's scan at its defaults (its own "scan_ms") to
# the best limitprobe run at 8, 16, 32 and 64 threads of that round, and the
# same ratio by scan_bench's whole process (see warm_compare.sh). Extra
# variants of scan_bench can be added with VARIANTS="--ahead 0;--threads 32"
# (separated by ';'). On a
# machine busy with other work, NICE=-10 runs every command at that
# priority (the same for all of them), which keeps the others' processes
# from deciding the figures.
set -euo pipefail

rounds=3
source "$(dirname "$0")/compare_common.sh"
[[ $(id -u) -eq 0 ]] || { echo "$0: dropping the page cache needs root" >&2; exit 1; }
build_probe

drop() { sync; echo 3 > /proc/sys/vm/drop_caches; }

declare -a names cmds
for t in 8 16 32 64; do names+=("limitprobe-$t"); cmds+=("$probe $path $t"); done
names+=("scan_bench"); cmds+=("$bench $path")
IFS=';' read -r -a variants <<< "${VARIANTS:-}"
for v in "${variants[@]}"; do
  [[ -n $v ]] || continue
  names+=("scan_bench $v"); cmds+=("$bench $v $path")
done

declare -A sum best_ratio
ratios=()
for ((r = 1; r <= rounds; r++)); do
  best_probe=""
  bench_ms=""
  for i in "${!cmds[@]}"; do
    drop
    start=$(now_ms)
    nice -n "${NICE:-0}" ${cmds[$i]} > /tmp/cold_compare.out
    ms=$(( $(now_ms) - start ))
    echo "round $r: ${names[$i]} ${ms} ms  $(grep -o 'entries=[0-9]*\|"scan_ms":[0-9]*\|"peak_rss_kb":[0-9]*\|"listed_ahead":[0-9]*' /tmp/cold_compare.out | tr '\n' ' ')"
    if [[ ${names[$i]} == limitprobe-* ]]; then
      if [[ -z $best_probe || $ms -lt $best_probe ]]; then best_probe=$ms; fi
    elif [[ ${names[$i]} == scan_bench ]]; then
      bench_ms=$ms
      scan_ms=$(json_field scan_ms "$(cat /tmp/cold_compare.out)")
    fi
  done
  ratio=$(ratio_of "$scan_ms" "$best_probe")
  ratios+=("$ratio")
  echo "round $r: scan_bench scan ${scan_ms} ms / best limitprobe ${best_probe} ms = ${ratio} (process ${bench_ms} ms: $(ratio_of "$bench_ms" "$best_probe"))"
done
echo "ratios: ${ratios[*]}"
