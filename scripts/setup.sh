#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Frelisk needs.
# Run as root on Debian 12. Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools      # widgets, moc, uic
  libsndfile1-dev                      # reading WAV captures in tests
  libasound2-dev libsoxr-dev           # the simulated board's sound monitor
  libasound2-plugins sox               # monitor tests: ALSA's pulse plugin, measuring what was heard
  libkissfft-dev                       # the scope's spectrogram
  libgtest-dev libbenchmark-dev        # tests and benchmarks
  xvfb xauth                           # running the window without a display
  fonts-dejavu-core                    # a font for the windows
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
