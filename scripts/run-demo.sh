#!/usr/bin/env bash
# Installs what is needed, builds Framewright and starts it on the sample lab.
#
#   scripts/run-demo.sh [demo folder]
#
# The demo folder (default: build/demo) receives the program folder, the
# shared data folder, the user's folder and the profile, so nothing outside
# it is touched. The data folder is seeded from samples/lab/ on the first
# run; delete the demo folder to start afresh. SKIP_INSTALL=1 skips the
# package installation, BUILD_DIR chooses the build folder. The sample lab
# server answers on 127.0.0.1:8765 (the sample lab's connection check) while
# the program runs, unless something listens there already.
set -euo pipefail
cd "$(dirname "$0")/.."

[ "${SKIP_INSTALL:-0}" = 1 ] || bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target framewright labserver

demo=$(realpath -m "${1:-$BUILD_DIR/demo}")
[ $# -gt 0 ] && shift   # the rest goes to the program (a picture file to open)
lab=samples/lab
firm=$(sed -n 's/^FIRMID=//p' "$lab/config.ini" | tr -d '\r')
config=$(sed -n 's/^CONFIGID=//p' "$lab/config.ini" | tr -d '\r')

# Program folder: the configuration, the language file and the skins.
program=$demo/program
rm -rf "$program"
mkdir -p "$program"
cp -r "$lab/config.ini" "$lab/language.ini" "$lab/bitmaps" "$program/"

# Shared data folder: the lab's catalogue, libraries, pictures and content
# pages, as the lab's downloads would leave them.
data=$demo/common/$firm/$config
if [ ! -f "$data/products.ini" ]; then
  mkdir -p "$data"
  cp -r "$lab/products.ini" "$lab/effects.ini" "$lab/symbols.ini" "$lab/backgrounds" "$lab/constellations" \
        "$lab/effects" "$lab/predefprods" "$lab/producttypes" "$lab/symbols" "$lab/content" "$data/"
fi

# The user's folder with the sample saved products.
user=$demo/user/$firm/$config
if [ ! -d "$user/Products" ] && [ -d "$lab/Products" ]; then
  mkdir -p "$user"
  cp -r "$lab/Products" "$user/"
fi

mkdir -p "$demo/pictures" "$demo/tmp"
export FW_PROGRAM_DIR=$program FW_COMMON_APPDATA_DIR=$demo/common FW_APPDATA_DIR=$demo/user \
       FW_CONFIG_DIR=$demo/config FW_PICTURES_DIR=$demo/pictures FW_TEMP_DIR=$demo/tmp
# The web engine refuses its sandbox when run as root.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
lab_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null; then
  "$BUILD_DIR/tools/labserver" --port 8765 --publish "$lab" >"$demo/labserver.log" 2>&1 &
  lab_pid=$!
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null && break; sleep 0.1; done
fi
app_pid=""
stop_all() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$lab_pid" ] && kill "$lab_pid" 2>/dev/null
  return 0
}
trap 'stop_all; exit 143' TERM INT
"$BUILD_DIR/app/framewright" "$@" &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=""
stop_all
exit $status
