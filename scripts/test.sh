#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the plain
# build, the Debian package built and tried (scripts/test-package.sh), then the
# whole suite under AddressSanitizer with UndefinedBehaviorSanitizer, then the
# programs without Qt under ThreadSanitizer, each in its own build folder.
# FW_SANITIZERS="asan tsan" (the default) chooses the sanitizer runs; empty runs
# none.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Each library includes only from the libraries its DEPS reach, and none loops back.
python3 scripts/check-layering.py
BUILD_DIR=${BUILD_DIR:-build}
FW_SANITIZERS=${FW_SANITIZERS-asan tsan}
JOBS=$(nproc)
# A clone at any path shares the compiler cache with earlier ones, and the
# cache holds all four build folders (its default of 5 GB does not).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-15G}
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1

# Names each test the last ctest run skipped, with the reason it gave (such
# as a test that needs root, run by another user).
say_skipped() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '/^\[ RUN +\] / { test = $NF } /: Skipped$/ { getline reason; print "skipped: " test ": " reason }' "$log" | sort -u
}

# build_and_test <build folder> <cmake options...>
build_and_test() {
  local dir=$1 start=$SECONDS
  shift
  echo "== $dir: build and test"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j"$JOBS"
  # Every test counts at its first run, except those labelled sane_cancel:
  # they read from SANE's test backend, whose reader thread's cancel now and
  # then hangs, and such a test runs once more after its time-out. The suite
  # passes under load too (scripts/cpu-load.sh runs it beside a hog a core).
  (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 600 -LE sane_cancel)
  say_skipped "$dir"
  (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 600 -L sane_cancel --no-tests=ignore --repeat until-pass:2)
  echo "== $dir: done in $((SECONDS - start)) s"
}

build_and_test "$BUILD_DIR"

# The Debian package, built, unpacked and installed as a user would; its
# customer's road runs the scenarios of the build above, and it is packed
# from that build rather than compiled a second time.
BUILD_DIR=$BUILD_DIR PACKAGE_BUILD_DIR=$BUILD_DIR PACKAGE_REUSE_BUILD=1 SKIP_INSTALL=1 scripts/test-package.sh

for s in $FW_SANITIZERS; do
  case $s in
    asan) build_and_test build-asan -DFW_SANITIZE=address,undefined -DFW_BUILD_BENCH=OFF ;;
    tsan) build_and_test build-tsan -DFW_SANITIZE=thread -DFW_BUILD_BENCH=OFF ;;
    *) echo "unknown sanitizer run '$s' (asan, tsan)" >&2; exit 2 ;;
  esac
done

# Every fuzz target for 20 s over its committed seeds (clang build in build-fuzz/).
scripts/fuzz.sh 20
echo "== all done in $SECONDS s"
