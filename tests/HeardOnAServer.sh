# What the tests of the monitor on a real sound server share, sourced by them: a work
# folder with its own runtime folder and session bus, servers stopped by their pids, a
# recording of the null sink frelisk_null compared with the board's capture.
# Needs $bin (the build's bin folder) and $test (the test's name).

work=$(mktemp -d)
pids=()
stop() {
  for ((i = ${#pids[@]} - 1; i >= 0; --i)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  # The bus forked itself, and is not this shell's child.
  [[ -f $work/bus.pid ]] && kill "$(cat "$work/bus.pid")" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
fail() {
  echo "$test: $*" >&2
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
# Starts a process in the background, its output in $work/NAME.log.
start() {
  "$@" >"$work/$1.log" 2>&1 &
  pids+=($!)
}

# A private PipeWire with its pulse server, the null sink frelisk_null its default sink.
start_pipewire() {
  start pipewire
  await test -S "$XDG_RUNTIME_DIR/pipewire-0" || fail "PipeWire did not start"
  start wireplumber
  start pipewire-pulse
  # Started beside the others it can lose the race for its runtime folder ("File exists")
  # and end, or be slow on a loaded machine: once more, then it has had ten seconds.
  if ! await pactl info; then
    start pipewire-pulse
    await pactl info || fail "pipewire-pulse did not answer"
  fi
  pactl load-module module-null-sink sink_name=frelisk_null >/dev/null || fail "no null sink"
  await pactl set-default-sink frelisk_null || fail "the null sink is not the default"
}

export XDG_RUNTIME_DIR=$work/runtime DBUS_SESSION_BUS_ADDRESS=unix:path=$work/runtime/bus
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset PULSE_SERVER PIPEWIRE_REMOTE
dbus-daemon --session --fork --nopidfile --print-pid=3 --address="$DBUS_SESSION_BUS_ADDRESS" 3>"$work/bus.pid" ||
  fail "cannot start a session bus"

# A second of white noise, then a second's chirp: every sample differs, and its
# frequency says where it is.
sox -n -r 48000 -b 16 -c 1 "$work/signal.wav" synth 1 whitenoise vol 0.5 : synth 1 sine 100-15000 vol 0.5 ||
  fail "sox cannot make the signal"

# heard NAME PCM: records the null sink while frelisk-play plays the signal through the
# ALSA PCM, and says whether the recording is the capture whole.
heard() {
  local name=$1 pcm=$2 heard=$work/heard.wav capture=$work/capture.wav recorder ended
  rm -f "$heard" "$capture"
  parecord -d frelisk_null.monitor --rate=48000 --channels=1 --format=s16le --latency-msec=10 --file-format=wav \
    "$heard" 2>>"$work/parecord.log" &
  recorder=$!
  pids+=($recorder)
  # Recording has begun once samples arrive; it ends half a second of them after the play.
  await longer "$heard" 4096 || fail "nothing recorded"
  QUORVEL_MONITOR=$pcm QUORVEL_CAPTURE=$capture QUORVEL_STATS=1 \
    "$bin/frelisk-play" --quiet "$work/signal.wav" 2>"$work/play.log" || fail "frelisk-play failed"
  ended=$(bytes "$heard")
  await longer "$heard" $((ended + 48000)) || fail "the recording stalled"
  kill -INT "$recorder"
  wait "$recorder"
  unset 'pids[-1]'
  echo "$name: $(grep -o 'monitor: .*' "$work/play.log")"
  echo -n "$name: "
  "$bin/compare_heard" "$capture" "$heard"
}
