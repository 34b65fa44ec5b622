# Sourced by the compare scripts after they set `rounds` to their default:
# reads their shared options and PATH from the caller's arguments (setting
# rounds, probe, bench and path), and gives them the yardstick's build and a
# millisecond clock.
probe=${LIMITPROBE:-/tmp/limitprobe}
bench=${SCAN_BENCH:-build/bench/scan_bench}
while getopts "r:p:b:" opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    p) probe=$OPTARG ;;
    b) bench=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -ge 1 ]] || { echo "usage: $0 [-r ROUNDS] [-p LIMITPROBE] [-b SCAN_BENCH] PATH" >&2; exit 2; }
path=$1

# Builds the yardstick where it is not there yet.
build_probe() {
  if [[ ! -x $probe ]]; then
    g++ -O2 -std=c++20 -pthread -o "$probe" "$(dirname "$0")/../../shared/tools/limitprobe.cpp"
  fi
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# A number field of scan_bench's JSON line.
json_field() { grep -o "\"$1\":[0-9]*" <<< "$2" | cut -d: -f2; }

# a / b to three places.
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
