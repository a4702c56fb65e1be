#!/usr/bin/env bash
# A capture device as the digitiser, on a true loop: a private PipeWire (as the monitor's
# test starts it) whose null sink the board's monitor plays into, and whose monitor source
# is ALSA's `default` capture. frelisk-scope --input of a 997 Hz tone agrees with arecord's
# recording of it measured as a file, and stalled for a second says about a second of samples
# lost, where in its file's note too; frelisk-bench --digitizer default gives a flat
# response, a latency within a second, the clocks' ppm near 0 (one clock on both sides) and
# the THD+N of that tone within 1 dB of the loop's own, arecord's measured in the bench's band.
# Without PipeWire and its ALSA route here, one line says it was skipped (exit 77).
#
#   DigitiserOnPipeWire.sh BIN_DIR
set -uo pipefail
bin=$1 test=digitiser_pipewire

packages="pipewire, pipewire-bin, pipewire-alsa, wireplumber, pipewire-pulse, pulseaudio-utils, alsa-utils, dbus-daemon"
source "$(dirname "$0")/PipeWireHere.sh" pipewire wireplumber pipewire-pulse pactl arecord dbus-daemon sox python3

source "$(dirname "$0")/HeardOnAServer.sh"
start_pipewire
await pactl set-default-source frelisk_null.monitor || fail "the null sink's monitor is not the default source"

# figure FILE NAME: NAME's value in frelisk-scope --measure's lines.
figure() { awk -v name="$2" '$1 == name { print $2 }' "$1"; }
# within A B TOLERANCE: |A - B| <= TOLERANCE.
within() { python3 -c "import sys; a, b, t = map(float, sys.argv[1:]); sys.exit(abs(a - b) > t)" "$@"; }

# The scope following the loop beside arecord, while the board plays a 997 Hz tone at
# -1 dBFS as the bench's THD+N point plays it (TPDF-dithered). arecord records 32 bits, as
# the scope's recorder does: 16 would add their own noise, 88 dB below this tone.
QUORVEL_MONITOR=default "$bin/frelisk-play" --quiet --sine 997 --level -1 --dither tpdf --duration 4.5 2>"$work/play.log" &
player=$!
pids+=($player)
sleep 1
arecord -q -D default -f S32_LE -r 48000 -c 1 -d 2 "$work/arecord.wav" 2>"$work/arecord.log" &
recorder=$!
"$bin/frelisk-scope" --input default --rate 48000 --input-channels 1 --duration 2 --measure >"$work/live.txt" 2>"$work/scope.log" ||
  fail "frelisk-scope --input default failed"
wait "$recorder" || fail "arecord failed"
"$bin/frelisk-scope" "$work/arecord.wav" --measure >"$work/file.txt" 2>>"$work/scope.log" || fail "frelisk-scope cannot measure arecord's file"
"$bin/frelisk-scope" "$work/arecord.wav" --measure --band 20:20000 >"$work/band.txt" 2>>"$work/scope.log" ||
  fail "frelisk-scope cannot measure arecord's file in the band"
status=0
for row in "fundamental_frequency 0.01" "fundamental_level 0.1" "sinad 1"; do
  read -r name tolerance <<<"$row"
  live=$(figure "$work/live.txt" "$name") file=$(figure "$work/file.txt" "$name")
  echo "$test: $name: live $live, arecord's $file"
  within "${live:-nan}" "${file:-nan}" "$tolerance" || { echo "$test: $name differs by more than $tolerance" >&2; status=1; }
done

# A reader stalled for a second loses about a second of samples: said, and noted in its file.
"$bin/frelisk-scope" --input default --rate 48000 --input-channels 1 --duration 2 --save "$work/stalled.wav" --measure \
  >/dev/null 2>"$work/stalled.log" &
scope=$!
pids+=($scope)
await longer "$work/stalled.wav" 20000 || fail "the stalled reader recorded nothing"
kill -STOP "$scope"
sleep 1
kill -CONT "$scope"
wait "$scope" || fail "frelisk-scope failed after its stall: $(tail -1 "$work/stalled.log")"
unset 'pids[-1]'
lost=$(grep -o '1 overrun, about [0-9]* samples lost' "$work/stalled.log" | grep -o '[0-9]* samples' | grep -o '[0-9]*')
echo "$test: a reader stalled 1 s: ${lost:-no} samples said lost"
within "${lost:-0}" 48000 9600 || { echo "$test: the stall's overrun is not said as about 48000 samples lost" >&2; status=1; }
grep -aq "1 overrun, about $lost samples lost: after sample" "$work/stalled.wav" ||
  { echo "$test: the stalled recording's note does not say where samples were lost" >&2; status=1; }

wait "$player" || fail "frelisk-play failed"
unset 'pids[-1]'

# The bench through the loop at 48 kHz, where the server resamples nothing: THD+N at
# -1 dBFS alone, and the frequency response at octaves from 20 Hz to 20 kHz (13 records of
# 1.4 s), whose results state the latency and the clocks' ppm.
QUORVEL_MONITOR=default "$bin/frelisk-bench" --quiet --digitizer default --rate 48000 --only thd_n_vs_level,frequency_response \
  --levels -1 --per-octave 1 --out "$work/bench" 2>"$work/bench.log" || fail "frelisk-bench --digitizer default failed: $(tail -1 "$work/bench.log")"
python3 - "$work/bench/results.json" "$(figure "$work/band.txt" thd_n)" <<'PY' || status=1
import json, sys
results = json.load(open(sys.argv[1]))
step = results["steps"]["frequency_response"]
gains = [p["gain"] for p in step["points"] if 20 <= p["frequency"] <= 20000]
digitiser = step["conditions"]["digitiser"]
latency, ppm = step["latency_s"], step["clock_ppm"]
thd_n, loop = results["steps"]["thd_n_vs_level"]["points"][0]["thd_n"], float(sys.argv[2] or "nan")
print(f"digitiser_pipewire: response {min(gains):+.3f} to {max(gains):+.3f} dB over {len(gains)} points; "
      f"latency {latency * 1e3:.1f} ms, {ppm:+.2f} ppm over {step['plays']} plays; {digitiser}")
print(f"digitiser_pipewire: THD+N at -1 dBFS {thd_n} dB, the loop's own (arecord's, 20 Hz to 20 kHz) {loop} dB")
flat, late, apart = len(gains) >= 11 and max(abs(g) for g in gains) <= 0.2, 0 < latency < 1, abs(ppm) < 100
relative = results["full_scale_volts"] is None and results["levels"].startswith("relative")
own = thd_n is not None and abs(thd_n - loop) <= 1
for ok, what in ((flat, "the response is not flat within 0.2 dB"), (late, "the latency is not within 0 to 1 s"),
                 (apart, "the clocks are said to run 100 ppm apart or more: one clock on both sides"),
                 (relative, "the levels are not said to be relative without a full scale"),
                 (own, "the THD+N is not within 1 dB of the loop's own")):
    if not ok: print(f"digitiser_pipewire: {what}", file=sys.stderr)
sys.exit(0 if flat and late and apart and relative and own else 1)
PY
exit $status
