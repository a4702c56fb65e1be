# Sourced by the tests on a private PipeWire before anything else: where one of the
# commands they need is missing, or ALSA's default is not PipeWire, one line says the
# test is skipped (exit 77). Needs $test; "$@" the commands, $packages where they come from.
for command in "$@"; do
  if ! command -v "$command" >/dev/null; then
    echo "$test: skipped: no $command here ($packages)"
    exit 77
  fi
done
if ! ls /usr/share/alsa/alsa.conf.d/99-pipewire-default.conf /etc/alsa/conf.d/99-pipewire-default.conf >/dev/null 2>&1; then
  echo "$test: skipped: ALSA's default is not PipeWire here (pipewire-alsa)"
  exit 77
fi
