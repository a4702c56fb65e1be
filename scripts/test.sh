#!/usr/bin/env bash
# Sets up, builds and runs every test: a warnings-as-errors build, then the same
# tests under AddressSanitizer with UndefinedBehaviorSanitizer and under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

# The suite leaves the checkout as it found it, its build trees aside.
leftovers() { git status --porcelain --ignored 2>/dev/null | grep -Ev '^!! build[^/]*/$' || true; }
before=$(leftovers)

# Line tables only: what a failing test's backtrace needs, in two thirds of the time.
echo "== build: warnings as errors"
bash scripts/build.sh build -DFRELISK_WERROR=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
ctest --test-dir build --output-on-failure -j"$jobs"

# The sanitizer trees are built at -O1 with line tables only: what a sanitizer's report
# needs, in two thirds of the time.
sanitized=(-DFRELISK_WERROR=ON -DFRELISK_BENCHMARKS=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

echo "== build-asan: AddressSanitizer, UndefinedBehaviorSanitizer, LeakSanitizer"
bash scripts/build.sh build-asan "${sanitized[@]}" -DFRELISK_SANITIZE=address,undefined,float-cast-overflow
# The bench's loop through a real sound server plays half a minute in real time, and its code
# is the same as in the tree above: it runs there once.
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -E digitiser_pipewire

echo "== build-tsan: ThreadSanitizer"
bash scripts/build.sh build-tsan "${sanitized[@]}" -DFRELISK_SANITIZE=thread
# Left out: tests that paint a shown window or a large image, here or in a program they
# run (Qt paints in a thread pool of its own, which is not built with ThreadSanitizer and
# so is reported falsely), the real-time broker's test (its stand-in broker is Qt's D-Bus,
# whose thread is not built with it either), the monitor's test on a real sound server
# (PipeWire's ALSA plugin, not built with it either, takes its locks in orders it reports),
# and the bench's four longest measurements (one thread of arithmetic: half a minute under
# ThreadSanitizer, which its other runs already cover). The monitor's own tests run on
# simulated time, so that instrumentation slows them without changing what is heard.
TSAN_OPTIONS="halt_on_error=1:suppressions=$PWD/tests/tsan.supp" ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  -E 'Resizing|Escape|EnterPresses|scope_vectors|Scope\.(ShowsAChirp|ExtremeViews|Arguments|TheWindow|TheReadout|TheView|ASpectrogramDrawnInParts|FollowRolls|TheFileMenu)|Measurements\.(TheSpectrumView|TheSpectrogramsColours|TheViewTheFooter|TheAnalogOutput)|RealTimeBroker|install_tree|any_driver|monitor_pipewire|digitiser_pipewire|wayland_smoke|BenchProgram\.(TheFrequencyResponse|TheStaticTransfer|TheIdealBoards|JitterLowers)'

after=$(leftovers)
if [[ "$after" != "$before" ]]; then
  echo "the tests left the checkout changed:"; diff <(echo "$before") <(echo "$after"); exit 1
fi
