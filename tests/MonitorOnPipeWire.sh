#!/usr/bin/env bash
# The board's monitor heard through a real sound server: a private PipeWire (its own
# runtime folder and session bus, a null sink), recording the sink's monitor while
# frelisk-play plays noise and a chirp through ALSA's `default`, at the server's own
# quantum and at forced ones of 2048 and 4096. What was recorded must be the board's
# capture whole (compare_heard). Without PipeWire and its ALSA route here, one line says
# it was skipped (exit 77). Every server it starts is stopped by its pid.
#
#   MonitorOnPipeWire.sh BIN_DIR
set -uo pipefail
bin=$1 test=monitor_pipewire

packages="pipewire, pipewire-bin, pipewire-alsa, wireplumber, pipewire-pulse, pulseaudio-utils, dbus-daemon"
source "$(dirname "$0")/PipeWireHere.sh" pipewire wireplumber pipewire-pulse pw-metadata pactl parecord dbus-daemon sox

source "$(dirname "$0")/HeardOnAServer.sh"
start_pipewire

status=0
for quantum in 0 2048 4096; do
  pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null || fail "cannot set the quantum"
  heard "$([[ $quantum == 0 ]] && echo "the default quantum" || echo "a forced quantum of $quantum")" default || status=1
done
exit $status
