#!/usr/bin/env bash
# The scope's window beside an empty Qt window, in turns, on two cores (taskset -c 0,1):
# the least time to the mapped window of each, their ratio, and the longest the event
# loop was held while the file was read and for a second after. CORES=6,7 pins it elsewhere.
#   bash bench/window_vs_empty.sh FILE.wav [RUNS]     (under X: xvfb-run -a bash ...)
set -euo pipefail
bench=${BENCH:-build/bin/window_bench}
file=$1
runs=${2:-5}
cores=${CORES:-0,1}  # the two cores it runs on
cat "$file" >/dev/null  # warm
least() { sort -g | head -1; }
empty=() scope=() held=()
for _ in $(seq "$runs"); do
  empty+=("$(taskset -c "$cores" "$bench" empty "$(python3 -c 'import time; print(time.monotonic_ns())')" | awk '/mapped_ms/ {print $2}')")
  out=$(taskset -c "$cores" "$bench" scope "$(python3 -c 'import time; print(time.monotonic_ns())')" "$file")
  scope+=("$(awk '/mapped_ms/ {print $2}' <<<"$out")")
  held+=("$(awk '/longest_hold_ms/ {print $2}' <<<"$out")")
done
e=$(printf '%s\n' "${empty[@]}" | least)
s=$(printf '%s\n' "${scope[@]}" | least)
h=$(printf '%s\n' "${held[@]}" | sort -g | tail -1)
hl=$(printf '%s\n' "${held[@]}" | least)
echo "empty window mapped in $e ms, the scope's in $s ms: $(python3 -c "print(round($s / $e, 2))")x; event loop held at most $hl ms (least of the runs), $h ms (most)"
