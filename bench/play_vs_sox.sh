#!/usr/bin/env bash
# frelisk-play's test signals beside sox making the same file: each signal written for
# SECONDS at 4.41 MHz as a 16-bit WAV, by `frelisk-play --SIGNAL --write` and by
# `sox -D -r 4410000 -n ... synth` (no dither: the same plain codes), the runs interleaved RUNS
# times; each line gives the least wall time of each and their ratio. Beside them, sox
# told the rate after -n (`sox -n -r 4410000 ...`), which synthesises at its default
# 48 kHz and resamples (not the same signal, but quicker): the same ratio to that. Full
# scale for the tones (sox's own level), -10 dBFS rms for noise.
#
#   bash bench/play_vs_sox.sh [SECONDS] [RUNS] [BUILD]   (default 10 s, 5 runs, build/)
#
# Pin it as a two-core machine would: taskset -c 0,1 bash bench/play_vs_sox.sh
set -euo pipefail
seconds=${1:-10}
runs=${2:-5}
build=${3:-build}
play="$build/bin/frelisk-play"
[ -x "$play" ] || { echo "no $play: build first" >&2; exit 1; }
command -v sox >/dev/null || { echo "no sox: apt-get install sox" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
rate=4410000

# name | frelisk-play's signal | sox's synth
signals=(
  "sine|--sine 1k --level 0|sine 1000"
  "two-tone|--two-tone 1k 7k --level 0|sine 1000 synth $seconds sine mix 7000"
  "sweep|--sweep 1k 35k --level 0|sine 1000-35000"
  "log-sweep|--sweep 1k 35k --log --level 0|sine 1000:35000"
  "square|--square 1k --level 0|square 1000"
  "dc|--dc 40000|sine 0 dcshift 0.2207"
  "white|--noise white --level -10|whitenoise"
  "pink|--noise pink --level -10|pinknoise"
)

source "$(dirname "$0")/timing.sh"

printf '%-10s %10s %10s %8s %12s %8s\n' signal frelisk-s sox-s ratio sox-48k-s ratio
for entry in "${signals[@]}"; do
  IFS='|' read -r name ours theirs <<<"$entry"
  mine=() peer=() quick=()
  for _ in $(seq "$runs"); do
    # shellcheck disable=SC2086  # the signals are words
    mine+=("$(seconds_of env QUORVEL_MONITOR=none "$play" --quiet $ours --duration "$seconds" --rate "$rate" --write "$out/play.wav")")
    # shellcheck disable=SC2086
    peer+=("$(seconds_of sox -D -r "$rate" -n -b 16 -e signed -c 1 "$out/sox.wav" synth "$seconds" $theirs)")
    # shellcheck disable=SC2086
    quick+=("$(seconds_of sox -n -r "$rate" -b 16 -e signed -c 1 "$out/sox.wav" synth "$seconds" $theirs)")
  done
  a=$(least "${mine[@]}")
  b=$(least "${peer[@]}")
  c=$(least "${quick[@]}")
  printf '%-10s %10.3f %10.3f %8.2f %12.3f %8.2f\n' "$name" "$a" "$b" "$(echo "scale=4; $a / $b" | bc)" "$c" "$(echo "scale=4; $a / $c" | bc)"
done
