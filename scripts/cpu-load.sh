#!/usr/bin/env bash
# Runs a command while every core is kept busy by a CPU hog of its own, as on
# a machine shared with other builds; the hogs end with the command.
#
#   scripts/cpu-load.sh [-n HOGS] <command...>     (default: one hog a core)
#   scripts/cpu-load.sh bash scripts/test.sh
set -euo pipefail
hogs=$(nproc)
if [ "${1:-}" = -n ]; then
    hogs=$2
    shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [-n HOGS] <command...>" >&2; exit 2; }

pids=()
stop() { [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true; }
trap stop EXIT
for _ in $(seq "$hogs"); do
    # Plain busy loops at the normal priority, as other users' builds run.
    (while :; do :; done) &
    pids+=($!)
done
echo "cpu-load: $hogs hogs running" >&2
status=0
"$@" || status=$?
exit $status
