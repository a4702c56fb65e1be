#!/usr/bin/env bash
# Both windows on Wayland: a headless weston of the test's own, each program started on
# it natively (Qt's wayland plugin), its window mapped (the compositor has it enter its
# output, under the program's app id), and ended by SIGTERM with no other end. Without
# weston or Qt's wayland plugin here, one line says it was skipped (exit 77).
#
#   WaylandSmoke.sh BIN_DIR
set -uo pipefail
bin=$1 test=wayland_smoke

if ! command -v weston >/dev/null || ! ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1; then
  echo "$test: skipped: no weston or no Qt wayland plugin here (weston, qt6-wayland)"
  exit 77
fi

work=$(mktemp -d)
compositor=
stop() {
  [[ -n $compositor ]] && kill "$compositor" 2>/dev/null && wait "$compositor" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
fail() {
  echo "$test: $*" >&2
  for log in "$work"/*.log; do [[ -s $log ]] && { echo "== $log" >&2; grep -v '^\[' "$log" | tail -5 >&2; }; done
  exit 1
}

export XDG_RUNTIME_DIR=$work/runtime WAYLAND_DISPLAY=frelisk-test QT_QPA_PLATFORM=wayland QUORVEL_MONITOR=none
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY
weston --backend=headless-backend.so --use-pixman --socket="$WAYLAND_DISPLAY" --idle-time=0 >"$work/weston.log" 2>&1 &
compositor=$!
for _ in $(seq 100); do [[ -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]] && break; sleep 0.05; done
[[ -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]] || fail "weston did not start"
sox -n -r 48000 -b 16 -c 1 "$work/tone.wav" synth 0.1 sine 1000 vol 0.5 || fail "sox cannot make a capture"

# shown NAME APP_ID COMMAND...: the program's window is mapped, and SIGTERM ends it.
shown() {
  local name=$1 id=$2 log=$work/$1.log program
  shift 2
  WAYLAND_DEBUG=client "$@" >"$log" 2>&1 &
  program=$!
  # The compositor's events and the program's requests, as the program's side logs them.
  for _ in $(seq 200); do
    grep -q "set_app_id(\"$id\")" "$log" && grep -q 'wl_surface@[0-9]*\.enter(' "$log" && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.05
  done
  grep -q "set_app_id(\"$id\")" "$log" || { kill "$program"; fail "$name: no window with the app id $id"; }
  grep -q 'wl_surface@[0-9]*\.enter(' "$log" || { kill "$program"; fail "$name: its window was not mapped"; }
  kill -TERM "$program"
  wait "$program"
  local status=$?
  ((status == 143)) || fail "$name: ended with status $status after SIGTERM"
  grep -qi 'protocol error\|wayland connection broke' "$log" && fail "$name: a Wayland error"
  echo "$name: mapped as $id, ended by SIGTERM"
}

shown frelisk org.frelisk.Frelisk "$bin/frelisk"
shown frelisk-scope org.frelisk.Scope "$bin/frelisk-scope" "$work/tone.wav"
