#!/usr/bin/env bash
# Builds the Debian package of both programs into its own build folder
# (default build-package/, without tests and benchmarks) and prints its path.
#
#   scripts/package.sh
#
# SKIP_INSTALL=1 skips the package installation, BUILD_JOBS limits the parallel
# compile jobs (default: every processor), PACKAGE_BUILD_DIR chooses the
# build folder, LAB_FOLDER another lab's folder in place of samples/lab.
# PACKAGE_REUSE_BUILD=1 packs an already configured build folder as it stands
# (the test run's own, whose programs are built with the same -O2), rather
# than compiling the programs a second time.
set -euo pipefail
cd "$(dirname "$0")/.."

[ "${SKIP_INSTALL:-0}" = 1 ] || bash scripts/install-deps.sh
build=${PACKAGE_BUILD_DIR:-build-package}
lab=()
[ -n "${LAB_FOLDER:-}" ] && lab=(-DFW_LAB_FOLDER="$(realpath "$LAB_FOLDER")")
# No debug information: the package is stripped, and the compiler cache then
# serves every build folder alike. -O2 as the tested build (and Debian) uses.
if [ "${PACKAGE_REUSE_BUILD:-0}" = 1 ] && [ -f "$build/CMakeCache.txt" ]; then
    # The package strips its programs, so the debug information goes.
    cmake --build "$build" -j"${BUILD_JOBS:-$(nproc)}" >/dev/null
else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
          -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DFW_BUILD_TESTS=OFF -DFW_BUILD_BENCH=OFF "${lab[@]}" >/dev/null
    cmake --build "$build" -j"${BUILD_JOBS:-$(nproc)}"
fi
rm -f "$build"/framewright_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$(realpath "$build")"/framewright_*.deb
