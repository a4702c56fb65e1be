#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Frelisk needs;
# with --package, also what building and checking its Debian package needs.
# On Debian 12, as root or as a user who may use sudo (then it says so before asking).
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools      # widgets, moc, uic
  libsndfile1-dev                      # reading WAV captures in tests
  zlib1g-dev                           # the scope's PNG files
  libasound2-dev libsoxr-dev           # the simulated board's sound monitor
  libasound2-plugins sox               # monitor tests: ALSA's pulse plugin, measuring what was heard
  libkissfft-dev                       # a plain FFT, the yardstick for the scope's own
  libgtest-dev libbenchmark-dev        # tests and benchmarks
  xvfb xauth                           # running the window without a display
  libsystemd-dev                       # sd-bus: asking the real-time broker
  dbus-daemon                          # a private bus for the real-time broker's tests
  fonts-dejavu-core                    # a font for the windows
  desktop-file-utils appstream         # checking the desktop entries and the metainfo
)
# A sound server for the monitor's test against one, and a Wayland compositor for the
# windows' test on one, only on a disposable machine (CI): pipewire-alsa makes ALSA's
# default PipeWire for every program, and conflicts with PulseAudio. Elsewhere those
# tests run if these are there, and are skipped if not.
if [[ "${CI:-}" == true ]]; then
  packages+=(pipewire pipewire-bin pipewire-alsa wireplumber pipewire-pulse pulseaudio-utils alsa-utils)
  packages+=(weston qt6-wayland)
fi
if [[ "${1:-}" == --package ]]; then
  packages+=(dpkg-dev fakeroot lintian)  # the Debian package: shlibdeps, building, checking
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  as_root=()
  if ((EUID != 0)); then
    echo "setup: installing needs root: asking sudo" >&2
    as_root=(sudo)
  fi
  echo "setup: installing ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
