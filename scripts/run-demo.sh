#!/usr/bin/env bash
# Installs what is needed, builds Framewright and starts it on the sample lab,
# with the sample lab server on a loopback port for the price list, the
# online price calculation and the orders, and the upload service (Dockferry)
# beside them on one shared folder.
#
#   scripts/run-demo.sh [demo folder]
#
# The demo folder (default: build/demo) receives the program folder, the
# shared data folder, the user's folder and the profile, so nothing outside
# it is touched. The data folder is seeded from samples/lab/ on the first
# run; delete the demo folder to start afresh. SKIP_INSTALL=1 skips the
# package installation, SKIP_BUILD=1 takes the build folder as it is,
# BUILD_DIR chooses the build folder, TEST_SCANNER=1 offers SANE's test
# scanners.
set -euo pipefail
cd "$(dirname "$0")/.."

[ "${SKIP_INSTALL:-0}" = 1 ] || bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
# Configured once; the build itself configures again when a CMake file changed.
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  [ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" --target framewright dockferry labserver make_photos
fi

demo=$(realpath -m "${1:-$BUILD_DIR/demo}")
[ $# -gt 0 ] && shift   # the rest goes to the program (a picture file to open)
lab=samples/lab
firm=$(sed -n 's/^FIRMID=//p' "$lab/config.ini" | tr -d '\r')
config=$(sed -n 's/^CONFIGID=//p' "$lab/config.ini" | tr -d '\r')

# Program folder, as the package lays it out: the configuration, the
# language file, the skins, the version and the price list with its style
# sheets (their own times: the start-up refreshes the data folder's price
# list only from a newer copy).
program=$demo/program
rm -rf "$program"
mkdir -p "$program"
cp -rp "$lab/config.ini" "$lab/language.ini" "$lab/bitmaps" "$lab/pricelist.xml" "$lab/pricelist.xsl" \
       "$lab/pricelist.css" "$BUILD_DIR/packaging/prg_version.dat" "$program/"

# Shared data folder: the lab's catalogue, libraries, pictures and content
# pages, as the lab's downloads would leave them.
data=$demo/common/$firm/$config
if [ ! -f "$data/products.ini" ]; then
  mkdir -p "$data"
  cp -r "$lab/products.ini" "$lab/effects.ini" "$lab/symbols.ini" "$lab/backgrounds" "$lab/constellations" \
        "$lab/effects" "$lab/predefprods" "$lab/producttypes" "$lab/symbols" "$lab/content" "$data/"
fi
[ -f "$data/pricelist.xml" ] || cp "$lab/pricelist.xml" "$data/"
# The copied content files get the times the catalogues record, as an installed
# lab's have them; with the checkout's times the program would count them out
# of date and fetch every product's content again when it opens.
"$BUILD_DIR/tools/labserver" --stamp-times "$data" >/dev/null
# The content pages are the sample's own on every run (the lab server also
# publishes them as its content package).
rm -rf "$data/content" && cp -r "$lab/content" "$data/"

# The user's folder with the sample saved products.
user=$demo/user/$firm/$config
if [ ! -d "$user/Products" ] && [ -d "$lab/Products" ]; then
  mkdir -p "$user"
  cp -r "$lab/Products" "$user/"
  # The sample basket names the saved products by their full paths.
  products=$(realpath "$user/Products")
  sed -i "s|{products}|$products|g" "$user/Products/basket.dat"
  # The summer album misses one picture on purpose (the tests of a missing
  # picture use it); the demo's customer has it, so the order goes all the way.
  cp "$user/Products/Album/000001/000001.jpg" "$user/Products/Album/000001/000099.jpg"
fi

# The sample lab server on a loopback port: it answers the connection
# check, serves the price list, prices the basket and takes the order at
# check-out (CHECKNET_SERVER, UPDATE_PRICE_URL, ONLINE_CALCULATION_URL,
# ONLINE_REGISTER_URL, ONLINE_IMPORTORDER_URL and ONLINE_RESUMEORDER_URL), and
# serves the version record (URL_VERSION_CONTROL); it stops with the program.
# The pictures it receives, and the orders it takes and charges, are kept in
# <demo>/lab: started again there, it still knows them, as a lab does. Its log
# (<demo>/labserver.log) goes on from one run to the next.
# ORDER_METHOD (upload, burnoncd, burnonusb) is the road the lab answers check-out with.
# The lab keeps its address from one run of a demo folder to the next, as a
# real lab does: an order paid in one run is finalized at the address the lab
# gave it, in the next run too. Another port only when that one is taken.
app=
service=
labserver=
# Whoever stops this script stops the program, the service and the lab server with it.
trap 'kill $app $service $labserver 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
# A run of this demo folder stopped a moment ago may still be ending its
# program, service and lab server (the service takes a second or two), and
# one whose script was killed outright leaves them running: each is stopped
# and waited for, so that this run's own start (one service, one lab server a
# store) is not refused. Their ids are in <demo>/run/demo.pids.
mkdir -p "$demo/run"
pids=$demo/run/demo.pids
stop_earlier() {   # <process id> <program>
  local exe
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 0
  [ "${exe% (deleted)}" = "$(realpath -m "$2")" ] || return 0
  echo "Stopping $(basename "$2") (process $1), left by an earlier run of this demo"
  kill "$1" 2>/dev/null || true
  for _ in $(seq 300); do
    # Gone, or ended and not yet reaped by whoever took it over.
    case $(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) in ''|Z*) return 0 ;; esac
    sleep 0.1
  done
  echo "$(basename "$2") (process $1) did not stop within 30 seconds" >&2
}
if [ -f "$pids" ]; then
  while read -r earlier_role earlier_pid; do
    case $earlier_pid in ''|*[!0-9]*) continue ;; esac
    case $earlier_role in
      app) stop_earlier "$earlier_pid" "$BUILD_DIR/app/framewright" ;;
      service) stop_earlier "$earlier_pid" "$BUILD_DIR/service/dockferry" ;;
      labserver) stop_earlier "$earlier_pid" "$BUILD_DIR/tools/labserver" ;;
    esac
  done < "$pids"
fi
: > "$pids"
# The logs are the user's alone: the service's names each order's session,
# and the lab server's, which names none, is the lab's record of its work.
: >> "$demo/labserver.log"
: >> "$demo/dockferry.log"
chmod 600 "$demo/labserver.log" "$demo/dockferry.log"
start_lab() {
  echo "---- $(date -u '+%Y-%m-%d %H:%M:%S UTC'): the demo starts the lab server" >> "$demo/labserver.log"
  local from
  from=$(stat -c %s "$demo/labserver.log")
  "$BUILD_DIR/tools/labserver" --port "$1" --publish "$lab" --store "$demo/lab" \
    ${ORDER_METHOD:+--order-method "$ORDER_METHOD"} >> "$demo/labserver.log" 2>&1 &
  labserver=$!
  echo "labserver $labserver" >> "$pids"
  url=
  for _ in $(seq 100); do
    # This start's own line, not one of an earlier run.
    url=$(tail -c +$((from + 1)) "$demo/labserver.log" | sed -n 's/^Lab server listening on //p')
    [ -n "$url" ] && return 0
    kill -0 $labserver 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
port=$(cat "$demo/labserver.port" 2>/dev/null || echo 0)
case $port in ''|*[!0-9]*) port=0 ;; esac
if ! start_lab "$port" && [ "$port" != 0 ]; then
  kill $labserver 2>/dev/null || true
  start_lab 0 || true
fi
[ -n "$url" ] && echo "${url##*:}" > "$demo/labserver.port"
if [ -n "$url" ]; then
  # The sample names the lab's addresses (price calculation, price list,
  # register and import, the version record, the connection check) on the
  # sample lab server's default port: here they move to this server's port.
  sed -i "s|http://127\.0\.0\.1:8765|$url|g" "$program/config.ini" "$program/language.ini"
  echo "Sample lab server at $url (log: $demo/labserver.log)"
else
  echo "The sample lab server did not start; see $demo/labserver.log" >&2
fi

# The upload service in a terminal run: its parameters in <demo>/etc, its
# control socket in <demo>/run, its data folder (the one Framewright hands
# orders into) <demo>/service; what it prints goes to <demo>/dockferry.log.
export FW_COMMON_CONFIG_DIR=$demo/etc FW_SERVICE_RUNTIME_DIR=$demo/run
mkdir -p "$demo/etc/Dockferry" "$demo/run" "$demo/service"
printf '[Settings]\nDataPath=s:%s\n' "$demo/service" > "$demo/etc/Dockferry/Parameters.profile"
logged=$(stat -c %s "$demo/dockferry.log" 2>/dev/null || echo 0)
# On this user, not the installed package's account: that one cannot reach the demo's folders.
"$BUILD_DIR/service/dockferry" -debug -U:"$(id -un)" >> "$demo/dockferry.log" 2>&1 &
service=$!
echo "service $service" >> "$pids"

mkdir -p "$demo/pictures" "$demo/tmp"
# The pictures folder starts with the sample photos (camera JPEGs with EXIF
# data, one with an embedded thumbnail, a face with red eyes, PNGs, a GIF and
# a sub-folder).
[ -n "$(ls -A "$demo/pictures")" ] || "$BUILD_DIR/tools/samples/make_photos" "$demo/pictures" >/dev/null
# The USB road copies the order into a folder standing for the stick
# (USB_STICK, default <demo>/stick); the disc road writes the disc into an
# image file (DISC_IMAGE, default <demo>/disc.iso; remove it for a new disc).
mkdir -p "${USB_STICK:=$demo/stick}"
export FW_USB_STICKS=$USB_STICK FW_DISC_DRIVE=stdio:${DISC_IMAGE:-$demo/disc.iso}
# TEST_SCANNER=1 gives scanners without hardware: SANE reads its dll.conf
# from a demo folder naming only its test backend (devices test:0, test:1).
if [ "${TEST_SCANNER:-0}" = 1 ]; then
  mkdir -p "$demo/sane"
  echo test > "$demo/sane/dll.conf"
  printf 'number_of_devices 2\nresolution 50.0\n' > "$demo/sane/test.conf"
  export SANE_CONFIG_DIR=$demo/sane
fi
export FW_PROGRAM_DIR=$program FW_COMMON_APPDATA_DIR=$demo/common FW_APPDATA_DIR=$demo/user \
       FW_CONFIG_DIR=$demo/config FW_PICTURES_DIR=$demo/pictures FW_TEMP_DIR=$demo/tmp
# The web engine refuses its sandbox when run as root.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
# Framewright asks the service once as it starts, and a service still starting
# answers no control yet: wait for its start event (a few seconds at most).
for _ in $(seq 50); do
  tail -c +$((logged + 1)) "$demo/dockferry.log" | grep -q '\[event 0x40000001\]' && break
  kill -0 $service 2>/dev/null || break
  sleep 0.1
done
"$BUILD_DIR/app/framewright" "$@" &
app=$!
echo "app $app" >> "$pids"
wait $app
