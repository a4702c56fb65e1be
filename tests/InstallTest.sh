#!/usr/bin/env bash
# Installs a build tree into a temporary DESTDIR and runs what was installed there, with
# LD_LIBRARY_PATH unset, so that the programs' RUNPATH is what finds the board.
#   InstallTest.sh BUILD_DIR
set -euo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
arch=$(dirname "$(find "$dest/usr/lib" -name libquorvel.so)" | sed "s|$dest/usr/lib/||; s|/frelisk$||")

expected="usr/bin/frelisk
usr/bin/frelisk-bench
usr/bin/frelisk-play
usr/bin/frelisk-scope
usr/lib/$arch/frelisk/libquorvel.so
usr/share/applications/org.frelisk.Frelisk.desktop
usr/share/applications/org.frelisk.Scope.desktop
usr/share/doc/frelisk/changelog.gz
usr/share/doc/frelisk/copyright
usr/share/icons/hicolor/128x128/apps/frelisk.png
usr/share/icons/hicolor/16x16/apps/frelisk.png
usr/share/icons/hicolor/256x256/apps/frelisk.png
usr/share/icons/hicolor/32x32/apps/frelisk.png
usr/share/icons/hicolor/48x48/apps/frelisk.png
usr/share/icons/hicolor/64x64/apps/frelisk.png
usr/share/icons/hicolor/scalable/apps/frelisk.svg
usr/share/man/man1/frelisk-bench.1.gz
usr/share/man/man1/frelisk-play.1.gz
usr/share/man/man1/frelisk-scope.1.gz
usr/share/man/man1/frelisk.1.gz
usr/share/metainfo/org.frelisk.Frelisk.metainfo.xml"
actual=$(cd "$dest" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [[ "$actual" != "$expected" ]]; then
  echo "installed tree differs:"; diff <(echo "$expected") <(echo "$actual"); exit 1
fi

desktop-file-validate "$dest"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$dest"/usr/share/metainfo/*.xml >/dev/null
for page in "$dest"/usr/share/man/man1/*.1.gz; do
  warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
  [[ -z "$warnings" ]] || { echo "$page: $warnings"; exit 1; }
done

export QUORVEL_MONITOR=none QT_QPA_PLATFORM=offscreen
unset LD_LIBRARY_PATH
# Outputs are read whole before they are searched: with pipefail, "grep -q" ending early
# would fail the pipe whenever the writer is still writing.
found=$(ldd "$dest/usr/bin/frelisk" | sed -n 's|^\s*libquorvel\.so => \(.*\) (0x.*|\1|p')
[[ -n "$found" && "$found" -ef "$dest/usr/lib/$arch/frelisk/libquorvel.so" ]] ||
  { echo "frelisk does not find the installed board, but: ${found:-nothing}"; exit 1; }
"$dest/usr/bin/frelisk-play" --chirp 880 220 --write "$dest/chirp.wav"
boards=$("$dest/usr/bin/frelisk-play" --list)
[[ "$boards" == *"Frelisk simulated board"* ]] || { echo "frelisk-play --list: $boards"; exit 1; }
"$dest/usr/bin/frelisk-scope" "$dest/chirp.wav" --png "$dest/chirp.png"
[[ -s "$dest/chirp.png" ]]
"$dest/usr/bin/frelisk-bench" --quiet --out "$dest/bench" --only dynamic_range 2>/dev/null
[[ -s "$dest/bench/results.json" && -s "$dest/bench/report.pdf" ]] || { echo "frelisk-bench left no results"; exit 1; }
# The window starts and keeps running until it is ended.
status=0
timeout 3 "$dest/usr/bin/frelisk" || status=$?
[[ $status == 124 ]] || { echo "frelisk ended with status $status"; exit 1; }
echo "installed tree and programs: ok"
