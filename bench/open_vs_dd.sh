#!/usr/bin/env bash
# Opening a warm capture beside reading it: `frelisk-scope FILE --png OUT.png` and
# `dd if=FILE of=/dev/null bs=4M`, in turns RUNS times on the same file (a 997 Hz sine
# at 4.41 MHz, 16-bit, of about GB gigabytes, made once by frelisk-play --write); the
# least wall time of each and their ratio.
#
#   bash bench/open_vs_dd.sh [GB] [RUNS] [BUILD]   (default 1 GB, 5 runs, build/)
#
# Pin it as a two-core machine would: taskset -c 0,1 bash bench/open_vs_dd.sh 5
set -euo pipefail
gb=${1:-1}
runs=${2:-5}
build=${3:-build}
play="$build/bin/frelisk-play" scope="$build/bin/frelisk-scope"
for program in "$play" "$scope"; do [ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }; done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
rate=4410000
seconds=$(echo "scale=3; $gb * 2^30 / 2 / $rate" | bc)
QUORVEL_MONITOR=none "$play" --quiet --sine 997 --rate "$rate" --duration "$seconds" --write "$out/capture.wav"
cat "$out/capture.wav" >/dev/null  # warm

source "$(dirname "$0")/timing.sh"

mine=() peer=()
for _ in $(seq "$runs"); do
  peer+=("$(seconds_of dd if="$out/capture.wav" of=/dev/null bs=4M)")
  mine+=("$(seconds_of "$scope" "$out/capture.wav" --png "$out/view.png")")
done
a=$(least "${mine[@]}")
b=$(least "${peer[@]}")
printf '%s bytes: frelisk-scope --png %.3f s, dd bs=4M %.3f s: %.2fx\n' "$(stat -c %s "$out/capture.wav")" "$a" "$b" "$(echo "scale=4; $a / $b" | bc)"
