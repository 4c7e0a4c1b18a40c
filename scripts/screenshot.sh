#!/usr/bin/env bash
# Takes the README's pictures of Framewright on the sample lab in a virtual X
# display, each from a fresh run of the README's demo command, driven with
# real clicks and keys (xdotool) as a user would:
#
#   main    docs/main-window.png        the start page
#   agenda  docs/agenda-startmonth.png  start page, the week planner's Design,
#                                       a design: the new agenda asks for its
#                                       start month
#
#   scripts/screenshot.sh [main|agenda|all]...   (default: all)
#   scripts/screenshot.sh output.png                   (the start page only)
#
# Needs Xvfb, ImageMagick and xdotool, which this script installs (they are
# not needed otherwise). The clicks go to where the sample lab's pages and
# the designers put their buttons on a 1280 x 800 screen.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
need=()
command -v Xvfb >/dev/null || need+=(xvfb)
command -v import >/dev/null || need+=(imagemagick)
command -v xwininfo >/dev/null || need+=(x11-utils)
command -v xdotool >/dev/null || need+=(xdotool)
if [ ${#need[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

shots=("$@")
[ ${#shots[@]} -gt 0 ] || shots=(all)
BUILD_DIR=${BUILD_DIR:-build}
width=1280 height=800
display=:$((90 + RANDOM % 100))
work=$(mktemp -d)

Xvfb "$display" -screen 0 ${width}x${height}x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
stop_app() {
  if [ -n "$app" ]; then
    # The demo script stops the program, the service and the lab server with it.
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    app=""
    # The program ends a little later: the next one starts on an empty screen.
    for _ in $(seq 75); do
      [ "$(windows)" -eq 0 ] && break
      sleep 0.2
    done
  fi
}
cleanup() {
  stop_app
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

# Waits until the screen stays the same for a second (at most about 30 s):
# pages, thumbnails and dialogs have then arrived.
settle() {
  local last="" now
  for _ in $(seq 60); do
    sleep 0.5
    now=$(import -window root -depth 8 rgb:- 2>/dev/null | md5sum)
    if [ "$now" = "$last" ]; then
      sleep 0.5
      now=$(import -window root -depth 8 rgb:- 2>/dev/null | md5sum)
      [ "$now" = "$last" ] && return 0
    fi
    last=$now
  done
  echo "the screen did not settle; taking it as it is" >&2
}
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | tail -1 | grep -o '#[0-9A-F]\{6\}'; }
is_colour() { [ "$(pixel "$1" "$2")" = "$3" ]; }
not_colour() { [ "$(pixel "$1" "$2")" != "$3" ]; }
windows() { xdotool search --onlyvisible --name '^Framewright$' 2>/dev/null | wc -l; }
more_windows() { [ "$(windows)" -gt "$1" ]; }
# Whether the check holds within about 5 s.
shows() {
  for _ in $(seq 25); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
# Clicks at (x, y) until the check that follows holds, then waits for the
# screen to settle: a click can be lost while the program is still busy
# starting up.
click_for() {
  local x=$1 y=$2
  shift 2
  for _ in $(seq 6); do
    xdotool mousemove "$x" "$y" click 1
    if shows "$@"; then
      settle
      return 0
    fi
  done
  echo "a click at $x, $y did not lead on ($*)" >&2
  exit 1
}
# Drags with the left button from (x1, y1) to (x2, y2) in a few steps.
drag() {
  xdotool mousemove "$1" "$2" mousedown 1 sleep 0.3 mousemove $(($1 + 20)) $(($2 + 20)) sleep 0.3 \
    mousemove $((($1 + $3) / 2)) $((($2 + $4) / 2)) sleep 0.3 mousemove "$3" "$4" sleep 0.5 mouseup 1
  settle
}

# A fresh demo with the program on the whole screen (no window manager
# maximises it here), its start page shown.
start_app() {
  local demo=$work/demo-$1
  SKIP_INSTALL=1 BUILD_DIR=$BUILD_DIR scripts/run-demo.sh "$demo" -geometry ${width}x${height}+0+0 \
    >"$work/$1.log" 2>&1 &
  app=$!
  # The start page's header (the sample lab's blue) across the top: the
  # splash has gone and the page is in.
  for _ in $(seq 300); do
    [ "$(pixel 640 5)" = "#204A87" ] && break
    kill -0 "$app" 2>/dev/null || { cat "$work/$1.log" >&2; exit 1; }
    sleep 0.2
  done
  [ "$(pixel 640 5)" = "#204A87" ] || { cat "$work/$1.log" >&2; echo "the start page did not show" >&2; exit 1; }
  settle
}
take() {
  mkdir -p "$(dirname "$1")"
  import -window root -depth 8 "$1"
  echo "wrote $1"
}

shoot_main() {
  start_app main
  take "$1"
  stop_app
}

# The album's picture on the start page, where the designs page has none.
album_picture='#E6E1D2'

shoot_agenda() {
  start_app agenda
  click_for 923 551 not_colour 100 190 "$album_picture"   # "Week planner": Design
  # "A week on every spread": Design; the new agenda asks in a dialog of its own.
  local before
  before=$(windows)
  click_for 89 523 more_windows "$before"
  take "$1"
  stop_app
}

for shot in "${shots[@]}"; do
  case $shot in
    main) shoot_main docs/main-window.png ;;
    agenda) shoot_agenda docs/agenda-startmonth.png ;;
    all)
      shoot_main docs/main-window.png
      shoot_agenda docs/agenda-startmonth.png
      ;;
    *.png) shoot_main "$shot" ;;
    *) echo "unknown picture: $shot (main, agenda, all or a .png file)" >&2; exit 2 ;;
  esac
done
