#!/usr/bin/env bash
# Builds the Debian package build/frelisk_VERSION_amd64.deb in a tree of its own, with
# Debian's hardening flags and the system's library folders for the driver, and checks
# it with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DFRELISK_TESTS=OFF -DFRELISK_BENCHMARKS=OFF -DFRELISK_SYSTEM_DRIVER=ON \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build-package -j"$(nproc)"
(cd build-package && cpack -G DEB >/dev/null)
mkdir -p build
deb=$(ls build-package/frelisk_*.deb)
cp "$deb" build/
echo "package: build/$(basename "$deb")"
# Errors fail the build; warnings are listed (docs/development.md says why each one stays).
lintian --fail-on error --suppress-tags-from-file packaging/lintian-overrides.txt "build/$(basename "$deb")"
