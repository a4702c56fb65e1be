#!/usr/bin/env bash
# The board's monitor heard through a real sound server: a private PipeWire (its own
# runtime folder and session bus, a null sink), recording the sink's monitor while
# frelisk-play plays noise and a chirp through ALSA's `default`, at the server's own
# quantum and at a forced 2048. What was recorded must be the board's capture whole
# (compare_heard). Without PipeWire and its ALSA route here, one line says it was
# skipped (exit 77). Every server it starts is stopped by its pid.
#
#   MonitorOnPipeWire.sh BIN_DIR
set -uo pipefail
bin=$1

for command in pipewire wireplumber pipewire-pulse pw-metadata pactl parecord dbus-daemon sox; do
  if ! command -v "$command" >/dev/null; then
    echo "monitor_pipewire: skipped: no $command here (pipewire, pipewire-bin, pipewire-alsa, wireplumber, pipewire-pulse, pulseaudio-utils, dbus-daemon)"
    exit 77
  fi
done
if ! ls /usr/share/alsa/alsa.conf.d/99-pipewire-default.conf /etc/alsa/conf.d/99-pipewire-default.conf >/dev/null 2>&1; then
  echo "monitor_pipewire: skipped: ALSA's default is not PipeWire here (pipewire-alsa)"
  exit 77
fi

work=$(mktemp -d)
pids=()
stop() {
  for ((i = ${#pids[@]} - 1; i >= 0; --i)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  # The bus forked itself, and is not this shell's child.
  [[ -f $work/bus.pid ]] && kill "$(cat "$work/bus.pid")" 2>/dev/null
  [[ -n ${KEEP:-} ]] || rm -rf "$work"
}
trap stop EXIT
fail() {
  echo "monitor_pipewire: $*" >&2
  for log in "$work"/*.log; do [[ -s $log ]] && { echo "== $log" >&2; tail -5 "$log" >&2; }; done
  exit 1
}
# Waits, 5 s at most, for a command to succeed.
await() {
  for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}
bytes() { stat -c %s "$1" 2>/dev/null || echo 0; }
longer() { (($(bytes "$1") > $2)); }

export XDG_RUNTIME_DIR=$work/runtime DBUS_SESSION_BUS_ADDRESS=unix:path=$work/runtime/bus
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset PULSE_SERVER PIPEWIRE_REMOTE
dbus-daemon --session --fork --nopidfile --print-pid=3 --address="$DBUS_SESSION_BUS_ADDRESS" 3>"$work/bus.pid" ||
  fail "cannot start a session bus"
pipewire >"$work/pipewire.log" 2>&1 &
pids+=($!)
await test -S "$XDG_RUNTIME_DIR/pipewire-0" || fail "PipeWire did not start"
wireplumber >"$work/wireplumber.log" 2>&1 &
pids+=($!)
pipewire-pulse >"$work/pipewire-pulse.log" 2>&1 &
pids+=($!)
await pactl info || fail "pipewire-pulse did not answer"
pactl load-module module-null-sink sink_name=frelisk_null >/dev/null || fail "no null sink"
await pactl set-default-sink frelisk_null || fail "the null sink is not the default"

# A second of white noise, then a second's chirp: every sample differs, and its
# frequency says where it is.
sox -n -r 48000 -b 16 -c 1 "$work/signal.wav" synth 1 whitenoise vol 0.5 : synth 1 sine 100-15000 vol 0.5 ||
  fail "sox cannot make the signal"

status=0
for quantum in 0 2048; do
  name=$([[ $quantum == 0 ]] && echo "the default quantum" || echo "a forced quantum of $quantum")
  pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null || fail "cannot set the quantum"
  heard=$work/heard-$quantum.wav capture=$work/capture-$quantum.wav
  parecord -d frelisk_null.monitor --rate=48000 --channels=1 --format=s16le --latency-msec=10 --file-format=wav \
    "$heard" 2>>"$work/parecord.log" &
  recorder=$!
  pids+=($recorder)
  # Recording has begun once samples arrive; it ends half a second of them after the play.
  await longer "$heard" 4096 || fail "nothing recorded"
  QUORVEL_MONITOR=default QUORVEL_CAPTURE=$capture QUORVEL_STATS=1 \
    "$bin/frelisk-play" --quiet "$work/signal.wav" 2>"$work/play.log" || fail "frelisk-play failed"
  ended=$(bytes "$heard")
  await longer "$heard" $((ended + 48000)) || fail "the recording stalled"
  kill -INT "$recorder"
  wait "$recorder"
  unset 'pids[-1]'
  echo "$name: $(grep -o 'monitor: .*' "$work/play.log")"
  echo -n "$name: "
  "$bin/compare_heard" "$capture" "$heard" || status=1
done
exit $status
