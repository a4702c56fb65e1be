#!/usr/bin/env bash
# Sets up, builds and runs Frelisk on the simulated board (or on whatever
# libquorvel.so the loader is told to use). Without a display it runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "run: building (the first time takes a few minutes)" >&2
bash scripts/build.sh build >/dev/null
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display; running under Xvfb" >&2
  exec xvfb-run -a build/bin/frelisk "$@"
fi
exec build/bin/frelisk "$@"
