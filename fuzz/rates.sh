#!/usr/bin/env bash
# Inputs per second of each libFuzzer target over a fixed run: the same
# seed, the same starting corpus (fuzz/corpus/<name>, copied so nothing is
# written back) and the same number of inputs, so two builds compare.
# Prints the fuzzer's own wall rate and the inputs per second of CPU time the
# process got (the figure that still means something on a busy machine).
#
#   fuzz/rates.sh [build/fuzz] [inputs] [target...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/fuzz}
runs=${2:-200000}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settings connections vault kbdint known_hosts ppk agent sftp_packet term_core)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-12s %10s %12s %14s\n' target inputs "wall in/s" "in/CPU-second"
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/new"
  cp -r "$top/fuzz/corpus/$t" "$work/$t/seed"
  /usr/bin/time -f '%U %S' -o "$work/$t/time" "$build/fuzz/${t}_fuzz" -seed=1 -runs="$runs" \
    -print_final_stats=1 "$work/$t/new" "$work/$t/seed" >"$work/$t/log" 2>&1 || {
    echo "$t: the fuzzer stopped (see below)" >&2
    tail -30 "$work/$t/log" >&2
    continue
  }
  done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
  wall=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t/log")
  cpu=$(awk '{print $1 + $2}' "$work/$t/time")
  printf '%-12s %10s %12s %14.0f\n' "$t" "$done_runs" "$wall" "$(echo "$done_runs / $cpu" | bc -l)"
done
