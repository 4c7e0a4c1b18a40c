#!/usr/bin/env bash
# Builds the Debian package and tries it as installed:
#  1. unpacks it (dpkg-deb -x) into a temporary root and checks its files,
#     links, menu entry, icon and dependencies;
#  2. starts the unpacked framewright, through its link in usr/bin, offscreen
#     on its own program folder (every other folder in a temporary folder,
#     the connection check pointed at the sample lab server) until its main
#     window shows;
#  3. runs the unpacked dockferry -debug on a test data folder against the
#     sample lab server until it files an order in "done", and lets
#     dockferry -install write its unit into a test folder;
#  4. as root, where a private mount namespace can be made: installs the
#     package for real with dpkg over copy-on-write layers of /etc, /var,
#     /opt and /usr, checks what the maintainer scripts made, and removes and
#     purges it again. The machine itself is left untouched.
# Every wait is bounded.
#
#   scripts/test-package.sh        (SKIP_INSTALL=1 skips the package installation)
set -euo pipefail
cd "$(dirname "$0")/.."

[ "${SKIP_INSTALL:-0}" = 1 ] || bash scripts/install-deps.sh
build=${PACKAGE_BUILD_DIR:-build-package}
deb=$(SKIP_INSTALL=1 PACKAGE_BUILD_DIR=$build scripts/package.sh | tail -n 1)
labserver=$(realpath "$build/tools/labserver")

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
# fail <message> [log files to show first]
fail() {
    local message=$1
    shift
    for f in "$@"; do cat "$f" >&2; done
    echo "package test: FAILED: $message" >&2
    exit 1
}
step() { echo "package test: $*"; }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.2
    done
}

# Waits up to $2 seconds for process $1 to end; its exit code goes to $exit_code.
wait_exit() {
    local pid=$1 limit=$2
    wait_for "$limit" eval "! kill -0 $pid 2>/dev/null" || return 1
    exit_code=0
    wait "$pid" || exit_code=$?
}

# ---- 1. the unpacked package ----
step "unpacking $(basename "$deb")"
root=$work/root
dpkg-deb -x "$deb" "$root"
program=$root/opt/framewright
for f in framewright dockferry; do
    [ -x "$program/$f" ] || fail "$program/$f is missing"
    [ "$(readlink "$root/usr/bin/$f")" = "../../opt/framewright/$f" ] ||
        fail "usr/bin/$f does not lead to the program folder"
done
for f in config.ini language.ini bitmaps/splash.png bitmaps/lnr.bmp lab/products.ini lab/content/default.htm \
         lab/producttypes lab/backgrounds; do
    [ -e "$program/$f" ] || fail "$program/$f is missing"
done
entry=$root/usr/share/applications/framewright.desktop
desktop-file-validate "$entry" || fail "the menu entry is not valid"
grep -qx 'Exec=framewright %f' "$entry" || fail "the menu entry starts another program"
for size in 48 128; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/framewright.png
    file -b "$icon" | grep -q "PNG image data, $size x $size" ||
        fail "the ${size}x${size} icon is not a PNG of that size"
done
depends=$(dpkg-deb -f "$deb" Depends)
for p in passwd libqt6widgets6 libqt6webenginewidgets6 libcurl4 libxerces-c; do
    [[ $depends == *"$p"* ]] || fail "the package does not depend on $p: $depends"
done
dpkg-deb -e "$deb" "$work/control"
for s in postinst prerm postrm; do
    [ -x "$work/control/$s" ] || fail "maintainer script $s is missing"
    sh -n "$work/control/$s" || fail "maintainer script $s does not parse"
done

# ---- the sample lab server, on a free port ----
lab=$work/lab
mkdir -p "$lab/store"
"$labserver" --store "$lab/store" >"$lab/labserver.log" 2>&1 &
pids+=($!)
wait_for 30 grep -q "^Lab server listening on " "$lab/labserver.log" || fail "the lab server did not start"
url=$(sed -n 's/^Lab server listening on \(http:[^ ]*\).*/\1/p' "$lab/labserver.log" | head -n 1)
url=${url%/}

# ---- 2. framewright on its own program folder ----
step "starting the unpacked framewright"
# The sample lab's connection check asks its server on a fixed port; here it
# asks this one, so the program goes online and no offline notice waits for
# a click.
sed -i "s|^CHECKNET_SERVER=.*|CHECKNET_SERVER=$url/|" "$program/language.ini"
grep -qx "CHECKNET_SERVER=$url/" "$program/language.ini" || fail "the language file has no CHECKNET_SERVER"
fw=$work/framewright
firm=$(sed -n 's/^FIRMID=//p' "$program/config.ini" | tr -d '\r')
config=$(sed -n 's/^CONFIGID=//p' "$program/config.ini" | tr -d '\r')
mkdir -p "$fw/common/$firm/$config" "$fw/user" "$fw/config" "$fw/pictures" "$fw/tmp" "$fw/etc" "$fw/home" "$fw/run"
chmod 700 "$fw/run"
# The data folder as the lab's downloads would leave it, from the lab's copy in the package.
cp -r "$program/lab/." "$fw/common/$firm/$config/"
status=0
env -u FW_PROGRAM_DIR \
    FW_COMMON_APPDATA_DIR="$fw/common" FW_APPDATA_DIR="$fw/user" FW_CONFIG_DIR="$fw/config" \
    FW_PICTURES_DIR="$fw/pictures" FW_TEMP_DIR="$fw/tmp" FW_COMMON_CONFIG_DIR="$fw/etc" \
    HOME="$fw/home" XDG_CONFIG_HOME="$fw/home/.config" XDG_DATA_HOME="$fw/home/.local/share" \
    XDG_CACHE_HOME="$fw/home/.cache" XDG_RUNTIME_DIR="$fw/run" \
    QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 FW_QUIT_AFTER_START=1 \
    timeout -k 10 120 "$root/usr/bin/framewright" >"$fw/out.log" 2>"$fw/err.log" || status=$?
grep -q "framewright: main window shown" "$fw/out.log" ||
    fail "framewright did not show its main window (exit $status)" "$fw/out.log" "$fw/err.log"
[ $status -eq 0 ] || fail "framewright ended with $status" "$fw/err.log"
[ -d "$fw/user/$firm/$config" ] || fail "framewright did not make the user's folder"
grep -qxF "PathToProg=s:$(realpath "$program")" "$fw/config/"*/Framewright.profile ||
    fail "framewright did not take the unpacked program folder as its own"

# ---- 3. dockferry against the sample lab server ----
step "uploading an order with the unpacked dockferry"
svc=$work/dockferry
mkdir -p "$svc/etc/Dockferry" "$svc/run" "$svc/data/input" "$svc/units"
printf '[Settings]\nDataPath=s:%s\n' "$svc/data" >"$svc/etc/Dockferry/Parameters.profile"

order=$svc/data/input/pkg-1
mkdir "$order.tmp"
head -c 300000 /dev/urandom >"$order.tmp/page1.jpg"
head -c 200000 /dev/urandom >"$order.tmp/page2.jpg"
cat >"$order.tmp/upload.dat" <<END
<?xml version="1.0" encoding="UTF-8"?>
<uploadjob><status>0</status><session>pkg-1</session>
<url>$url/upload</url><finalizeorder_url>$url/finalize</finalizeorder_url>
<file><status>0</status><filename>page1.jpg</filename><external_itemid>item-1</external_itemid></file>
<file><status>0</status><filename>page2.jpg</filename><external_itemid>item-2</external_itemid></file>
</uploadjob>
END
mv "$order.tmp" "$order"

export FW_COMMON_CONFIG_DIR=$svc/etc FW_SERVICE_RUNTIME_DIR=$svc/run FW_EVENT_LOG_FILE=$svc/events.log \
       FW_SYSTEMD_UNIT_DIR=$svc/units
"$root/usr/bin/dockferry" -debug >"$svc/dockferry.log" 2>&1 &
service=$!
pids+=("$service")
filed() { [ -d "$svc/data/done/pkg-1" ] || [ -d "$svc/data/failed/pkg-1" ] || ! kill -0 "$service" 2>/dev/null; }
wait_for 90 filed || fail "dockferry did not file the order within 90 s" "$svc/dockferry.log"
[ -d "$svc/data/done/pkg-1" ] || fail "the order was not filed in done" "$svc/dockferry.log" "$lab/labserver.log"
[ -s "$svc/data/done/pkg-1/finalize.txt" ] || fail "the filed order has no finalize answer"
cmp -s "$svc/data/done/pkg-1/page1.jpg" "$(find "$lab/store" -name page1.jpg | head -n 1)" ||
    fail "the lab server did not receive the picture"
kill -INT "$service"
wait_exit "$service" 30 || fail "dockferry did not stop within 30 s of Ctrl+C"
[ "$exit_code" -eq 0 ] || fail "dockferry ended with $exit_code after Ctrl+C" "$svc/dockferry.log"

# The unit names the installed program file (the link resolved), as systemd needs.
"$root/usr/bin/dockferry" -install -U:root >"$svc/install.log" 2>&1 || fail "dockferry -install failed" "$svc/install.log"
unit=$svc/units/Dockferry.service
grep -qxE "ExecStart=\"?$(realpath "$program/dockferry")\"?" "$unit" ||
    fail "the unit does not start the installed program" "$unit"
"$root/usr/bin/dockferry" -uninstall >>"$svc/install.log" 2>&1 || fail "dockferry -uninstall failed" "$svc/install.log"
[ ! -e "$unit" ] || fail "dockferry -uninstall left the unit"
unset FW_COMMON_CONFIG_DIR FW_SERVICE_RUNTIME_DIR FW_EVENT_LOG_FILE FW_SYSTEMD_UNIT_DIR

# ---- 4. a real install in a private mount namespace ----
if [ "$(id -u)" -ne 0 ]; then
    step "skipped the installation with dpkg: it needs root"
    exit 0
fi
if ! unshare --mount --propagation private --fork true 2>"$work/unshare.log"; then
    step "skipped the installation with dpkg: no private mount namespace here ($(head -n 1 "$work/unshare.log"))"
    exit 0
fi
step "installing, removing and purging the package with dpkg in a private mount namespace"
layers=$work/layers
mkdir -p "$layers"
status=0
timeout -k 10 300 unshare --mount --propagation private --fork \
    bash scripts/test-package-install.sh "$deb" "$layers" >"$work/install.log" 2>&1 || status=$?
if [ $status -eq 77 ]; then
    step "skipped the installation with dpkg: $(tail -n 1 "$work/install.log")"
elif [ $status -ne 0 ]; then
    fail "the installation with dpkg (exit $status)" "$work/install.log"
fi
step "passed"
