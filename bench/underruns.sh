#!/usr/bin/env bash
# Underruns of a stream at the board's top rate with both cores busy, with and without
# real-time priority: frelisk-play streams a 1 kHz sine at 4.41 MHz to the simulated board
# while five `yes` per core keep the processors busy (a load of about 10 on two cores),
# once as it asks by default and once with FRELISK_REALTIME=0. Each line is frelisk-play's
# own end line.
#
#   bash bench/underruns.sh [SECONDS] [FRAME_MS] [BUILD]   (default 60 s, 250 ms frames, build/)
#
# Short frames leave the feeder less slack: four in flight at most.
set -euo pipefail
seconds=${1:-60}
frameMs=${2:-250}
build=${3:-build}
play="$build/bin/frelisk-play"
[ -x "$play" ] || { echo "no $play: build first" >&2; exit 1; }
busy=()
for _ in $(seq $(( 5 * $(nproc) ))); do yes >/dev/null & busy+=($!); done
trap 'kill "${busy[@]}" 2>/dev/null' EXIT
for setting in default 0; do
  if [ "$setting" = 0 ]; then export FRELISK_REALTIME=0; else unset FRELISK_REALTIME; fi
  printf 'FRELISK_REALTIME=%s: ' "$setting"
  QUORVEL_MONITOR=none "$play" --quiet --sine 1k --rate 4.41M --duration "$seconds" --frame-ms "$frameMs" 2>&1 | grep 'frames played'
done
