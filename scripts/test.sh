#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test, then
# builds the Debian package and tries it (scripts/test-package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Each library includes only from the libraries its DEPS reach, and none loops back.
python3 scripts/check-layering.py
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 600)

# The Debian package, built, unpacked and installed as a user would.
SKIP_INSTALL=1 scripts/test-package.sh
