#!/usr/bin/env bash
# The demo started again at once has its own upload service: after a stop of
# the last run (its service still stopping) and after a run whose script was
# killed outright (its service, lab server and program left running), the new
# run's service answers its control socket and no second one was refused.
# The demo's logs and its lab's store are the user's alone.
#
#   demo_restart_test.sh <source folder> <build folder>
set -uo pipefail
source_dir=$1
build_dir=$(realpath "$2")
for program in app/framewright service/dockferry tools/labserver; do
  [ -x "$build_dir/$program" ] || { echo "SKIP: $program is not built"; exit 77; }
done

work=$(mktemp -d)
demo=$work/demo
runs=()
cleanup() {
  for pid in "${runs[@]}"; do kill "$pid" 2>/dev/null; done
  # What a killed run left: the ids the demo keeps.
  while read -r _ pid; do kill "$pid" 2>/dev/null; done < "$demo/run/demo.pids" 2>/dev/null
  for pid in "${runs[@]}"; do
    for _ in $(seq 300); do running "$pid" || break; sleep 0.1; done
  done
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for log in "$work"/run*.out "$demo/dockferry.log" "$demo/labserver.log"; do
    echo "---- $(basename "$log")"
    cat "$log" 2>/dev/null
  done
  exit 1
}

# The demo's pictures folder already holds a picture: no sample photos drawn.
mkdir -p "$demo/pictures"
cp "$source_dir/samples/lab/Products/Album/000001/000001.jpg" "$demo/pictures/"
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 SKIP_INSTALL=1 SKIP_BUILD=1 BUILD_DIR=$build_dir
export HOME=$work/home XDG_RUNTIME_DIR=$work/xdg
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

start_demo() {
  setsid "$source_dir/scripts/run-demo.sh" "$demo" > "$work/run$1.out" 2>&1 &
  runs+=($!)
  disown $!
}
# The service of this run answers: its start event is in the log after
# offset $1, and a control command reaches it.
service_answers() {
  for _ in $(seq 1200); do
    if tail -c +$(($1 + 1)) "$demo/dockferry.log" 2>/dev/null | grep -q '\[event 0x40000001\]'; then
      FW_COMMON_CONFIG_DIR=$demo/etc FW_SERVICE_RUNTIME_DIR=$demo/run \
        "$build_dir/service/dockferry" -continue > /dev/null 2>&1 && return 0
    fi
    sleep 0.1
  done
  return 1
}
# Running: neither gone nor ended and waiting to be reaped.
running() { case $(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) in ''|Z*) return 1 ;; esac; }
log_size() { stat -c %s "$demo/dockferry.log" 2>/dev/null || echo 0; }
service_of_run() { sed -n 's/^service //p' "$demo/run/demo.pids"; }

start_demo 1
service_answers 0 || fail "the first run's service does not answer"
first_service=$(service_of_run)

# Stopped as Ctrl+C stops it, and started again at once: the old service is
# still stopping.
from=$(log_size)
kill -INT -- "-${runs[0]}"
start_demo 2
service_answers "$from" || fail "after a stop, the new run's service does not answer"
second_service=$(service_of_run)
[ "$second_service" != "$first_service" ] || fail "the new run has no service of its own"
tail -c +$((from + 1)) "$demo/dockferry.log" | grep -q 'running already' &&
  fail "a service was refused as running already"

# The second run's script killed outright: its service, lab server and
# program go on until the next run stops them.
from=$(log_size)
kill -KILL "${runs[1]}"
start_demo 3
service_answers "$from" || fail "after a kill, the new run's service does not answer"
third_service=$(service_of_run)
[ "$third_service" != "$second_service" ] && ! running "$second_service" ||
  fail "the killed run's service was not stopped"
tail -c +$((from + 1)) "$demo/dockferry.log" | grep -q 'running already' &&
  fail "a service was refused as running already"
grep -q "Sample lab server at" "$work/run3.out" || { cat "$work/run3.out"; fail "the lab server did not start"; }
# Its logs and the lab's store are the user's alone.
for private in "$demo/labserver.log" "$demo/dockferry.log" "$demo/lab"; do
  [ -z "$(find "$private" -maxdepth 0 -perm /077)" ] || fail "$private is open to other accounts"
done
echo "PASS"
