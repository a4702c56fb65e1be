#!/usr/bin/env bash
# The board's monitor heard through PulseAudio: a private server (its own runtime folder
# and session bus, a null sink), recording the sink's monitor while frelisk-play plays
# noise and a chirp through ALSA's `pulse` PCM, compared with the board's capture as
# MonitorOnPipeWire.sh does. Run by hand, not by ctest: PulseAudio cannot be installed
# beside pipewire-alsa, so on a disposable machine --swap-packages (as root) replaces the
# PipeWire packages with PulseAudio's for the run and puts them back after it.
#
#   MonitorOnPulseAudio.sh BIN_DIR [--swap-packages]
set -uo pipefail
bin=$1 test=monitor_pulseaudio
pipewire=(pipewire-alsa pipewire-pulse)

apt_install() { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null; }
if [[ ${2:-} == --swap-packages ]] && ! command -v pulseaudio >/dev/null; then
  swapped=()
  for p in "${pipewire[@]}"; do dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' && swapped+=("$p"); done
  apt_install pulseaudio pulseaudio-utils libasound2-plugins || { echo "$test: cannot install PulseAudio" >&2; exit 1; }
  if ((${#swapped[@]})); then trap 'apt_install "${swapped[@]}"' EXIT; fi
fi
for command in pulseaudio pactl parecord dbus-daemon sox; do
  if ! command -v "$command" >/dev/null; then
    echo "$test: skipped: no $command here (pulseaudio, pulseaudio-utils, libasound2-plugins; --swap-packages installs them)"
    exit 77
  fi
done

(
  source "$(dirname "$0")/HeardOnAServer.sh"
  cat >"$work/server.pa" <<'PA'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=frelisk_null
set-default-sink frelisk_null
PA
  start pulseaudio -n -F "$work/server.pa" --exit-idle-time=-1 --daemonize=no --use-pid-file=no
  await pactl info || fail "PulseAudio did not answer"
  status=0
  for run in 1 2 3; do heard "PulseAudio, run $run" pulse || status=1; done
  exit $status
)
