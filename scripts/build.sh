#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh DIR [CMAKE_OPTION ...]
set -euo pipefail
dir=$1
shift
# A new tree is built by Ninja, which starts a target's compiles before the libraries it
# links are linked; a tree made before keeps the generator it has.
generator=()
[[ -f $dir/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S "$(dirname "$0")/.." -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
