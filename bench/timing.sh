# What the benchmark scripts that time whole programs share, sourced by them.

# The wall time of a command, in seconds.
seconds_of() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "scale=4; ($end - $start) / 1000000000" | bc
}

# The least of its arguments.
least() { printf '%s\n' "$@" | sort -g | head -1; }
