#!/usr/bin/env bash
# Sets up, builds and runs Frelisk on the simulated board (or on whatever
# libquorvel.so the loader is told to use). Without a display it runs under Xvfb.
#   scripts/run.sh            the program
#   scripts/run.sh --scope    the program, and frelisk-scope following what the board plays
#                             (captured to $QUORVEL_CAPTURE, or to a file in a new temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Only the programs that run: the tests and benchmarks are built by scripts/test.sh.
echo "run: building the programs (the first time takes a few minutes)" >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
log=$(mktemp)
progress() {
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    # Make says how far it is as a percentage, Ninja (a tree made by scripts/test.sh) as done/all.
    if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then printf '\rrun: building %3s %%' "${BASH_REMATCH[1]}" >&2
    elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then printf '\rrun: building %3s %%' $((100 * BASH_REMATCH[1] / BASH_REMATCH[2])) >&2; fi
  done
  printf '\n' >&2
}
if ! cmake --build build -j"$(nproc)" --target frelisk quorvel frelisk-scope frelisk-play 2>&1 | progress; then
  cat "$log" >&2
  echo "run: the build failed" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"

command=(build/bin/frelisk)
if [[ "${1:-}" == --scope ]]; then
  shift
  export QUORVEL_CAPTURE=${QUORVEL_CAPTURE:-$(mktemp -d)/capture.wav}
  echo "run: capturing to $QUORVEL_CAPTURE" >&2
  command=(bash -c 'build/bin/frelisk-scope "$QUORVEL_CAPTURE" & build/bin/frelisk "$@"; wait' run)
fi
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display: the window runs on a virtual one (Xvfb) where it cannot be seen; end it with Ctrl+C, or run this from a desktop session to see it" >&2
  exec xvfb-run -a "${command[@]}" "$@"
fi
exec "${command[@]}" "$@"
