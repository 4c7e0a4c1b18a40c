#!/usr/bin/env bash
# Takes docs/main-window.png: Framewright on the sample lab in a virtual X
# display, started with the README's demo command. Needs Xvfb and
# ImageMagick, which this script installs (they are not needed otherwise).
#
#   scripts/screenshot.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
need=()
command -v Xvfb >/dev/null || need+=(xvfb)
command -v import >/dev/null || need+=(imagemagick)
command -v xwininfo >/dev/null || need+=(x11-utils)
if [ ${#need[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

out=${1:-docs/main-window.png}
BUILD_DIR=${BUILD_DIR:-build}
demo=$(mktemp -d)
width=1280 height=800
display=:$((90 + RANDOM % 100))

Xvfb "$display" -screen 0 ${width}x${height}x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

# No window manager maximises the window here: give it the whole screen.
SKIP_INSTALL=1 BUILD_DIR=$BUILD_DIR scripts/run-demo.sh "$demo" -geometry ${width}x${height}+0+0 \
  >"$demo.log" 2>&1 &
app=$!
# The start page is up a little after the window maps.
for _ in $(seq 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Framewright"' && break
  sleep 0.2
done
sleep 3
mkdir -p "$(dirname "$out")"
import -window root -depth 8 "$out"
rm -f "$demo.log"
echo "wrote $out"
