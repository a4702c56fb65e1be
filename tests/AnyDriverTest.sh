#!/usr/bin/env bash
# The programs on a driver that gives the seven calls and nothing else, loaded both ways
# frelisk(1) names, with every symbol bound at start; and what the programs load never
# comes from the current folder.
#   AnyDriverTest.sh BUILD_DIR SEVEN_CALL_DRIVER CLICKER PLANTED_LIBRARY
set -euo pipefail
build=$1 standin=$2 clicker=$3 planted=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

# The board's library gives the seven calls and nothing else.
seven=$(printf '%s\n' DACOutputClose DACOutputFrameRaw DACOutputOpen DACOutputProcess DACSetBoardRange GetDevices QueryDeviceInfo)
exported=$(nm -D --defined-only "$build/lib/libquorvel.so" | awk '{print $3}' | sort)
[[ "$exported" == "$seven" ]] || fail "libquorvel.so exports more than the seven calls:
$(comm -13 <(echo "$seven") <(echo "$exported"))"


# No RUNPATH entry that the loader reads as the current folder: empty, or relative.
for file in "$build"/bin/* "$build"/lib/*.so; do
  runpath=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\?PATH).*\[\(.*\)\]/\2/p')
  [[ -z "$runpath" ]] && continue
  IFS=: read -ra entries <<<"$runpath:"
  for entry in "${entries[@]}"; do
    [[ "$entry" == /* || "$entry" == '$ORIGIN'* ]] || fail "$file: RUNPATH entry '$entry' in [$runpath] names the current folder"
  done
done

# The programs run in a folder that holds a library under a name they load.
downloads=$work/downloads
mkdir "$downloads"
cp "$planted" "$downloads/libsndfile.so.1"
cp "$planted" "$downloads/libQt6Widgets.so.6"
cd "$downloads"
export LD_BIND_NOW=1 QT_QPA_PLATFORM=offscreen LC_ALL=C PLANTED_MARKER=$work/planted
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0  # the stand-ins are preloaded
export SEVEN_CALLS_LOG=$work/calls
unset QUORVEL_MONITOR
driverDir=$(dirname "$standin")

# Runs a program, then checks what reached the driver against the pattern given (one call
# a line, as the driver writes it) and that nothing came from the current folder.
run() {
  local name=$1 expected=$2
  shift 2
  rm -f "$SEVEN_CALLS_LOG" "$PLANTED_MARKER"
  touch "$SEVEN_CALLS_LOG"
  local status=0
  "$@" >"$work/out" 2>&1 || status=$?
  [[ ! -e "$PLANTED_MARKER" ]] || fail "$name: loaded a library from the current folder"
  ((status == 0)) || fail "$name: ended with status $status: $(cat "$work/out")"
  local calls
  calls=$(cat "$SEVEN_CALLS_LOG")
  [[ "$calls" =~ ^$expected$ ]] || fail "$name: the driver got
$calls
where this was expected:
$expected"
}

# The window: the probe, Play Once twice (the board range once), then Start and Stop, the
# stream's calls on the worker thread.
window() {
  local index=$1 probe=$2
  printf '%s\n' "$probe" \
    "main DACSetBoardRange $index 0" \
    "main DACOutputProcess $index 44100 11025" \
    "main DACOutputProcess $index 44100 11025" \
    "other DACOutputOpen $index 44100" \
    "(other DACOutputFrameRaw $index 11025
)+other DACOutputClose $index 0xffffffff"
}
run "frelisk, driver preloaded" "$(window -3 'main QueryDeviceInfo -3')" \
  env LD_PRELOAD="$standin:$clicker" "$build/bin/frelisk"
run "frelisk, driver on LD_LIBRARY_PATH" "$(window -3 'main QueryDeviceInfo -3')" \
  env LD_LIBRARY_PATH="$driverDir" LD_PRELOAD="$clicker" "$build/bin/frelisk"
# No board at -3: the dialog lists the 32 indices and Go takes the one at 5.
run "frelisk, board chosen in the dialog" "$(window 5 "main QueryDeviceInfo -3
main GetDevices
main QueryDeviceInfo 5")" \
  env SEVEN_CALLS_BOARD=5 CLICKER_PICK=5 LD_LIBRARY_PATH="$driverDir" LD_PRELOAD="$clicker" "$build/bin/frelisk"

run "frelisk-play --help" "" env LD_LIBRARY_PATH="$driverDir" "$build/bin/frelisk-play" --help
run "frelisk-play --write" "" \
  env LD_LIBRARY_PATH="$driverDir" "$build/bin/frelisk-play" --sine 997 --duration 0.1 --write "$work/sine.wav"
[[ -s "$work/sine.wav" ]] || fail "frelisk-play --write wrote nothing"
run "frelisk-play on the board" "main QueryDeviceInfo -3
main DACSetBoardRange -3 0
main DACOutputProcess -3 44100 4410" \
  env LD_PRELOAD="$standin" "$build/bin/frelisk-play" --sine 997 --duration 0.1
run "frelisk-play streaming" "main QueryDeviceInfo -3
main DACSetBoardRange -3 0
[a-z]+ DACOutputOpen -3 44100
([a-z]+ DACOutputFrameRaw -3 [0-9]+
)+[a-z]+ DACOutputClose -3 0xffffffff" \
  env LD_LIBRARY_PATH="$driverDir" "$build/bin/frelisk-play" --sine 997 --duration 0.05 --loop 2 --frame-ms 20 --quiet
run "frelisk-bench --list" "" env LD_LIBRARY_PATH="$driverDir" "$build/bin/frelisk-bench" --list
echo "the programs on a seven-call driver: ok"
