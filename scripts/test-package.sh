#!/usr/bin/env bash
# Builds the Debian package and tries it as installed:
#  1. unpacks it (dpkg-deb -x) into a temporary root and checks its files
#     (everything the program reads from its folder, the version, the lab's
#     catalogue and pages, the sample lab server), links, menu entry, icon
#     and dependencies;
#  2. starts the package's sample lab server on a free port (the machine's
#     own, on the default port, may be running), points the unpacked program
#     folder's configuration, which names the default port, at it, and
#     starts the unpacked framewright,
#     through its link in usr/bin, offscreen as a new user would: an empty
#     home and nothing else prepared. Its main window must show the version,
#     and the lab's start page in the user's data folder, filled from the
#     program folder, with the catalogue's products;
#  3. runs the unpacked dockferry -debug on a test data folder against the
#     sample lab server until it files an order in "done", and lets
#     dockferry -install write its unit into a test folder; then the plain
#     build's scenarios (fw_scenario_tests in $BUILD_DIR, default build/,
#     which must be built) open the price list and send one order through
#     the unpacked program folder and dockferry to that server;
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
program=$root/usr/lib/framewright
for f in framewright dockferry; do
    [ -x "$program/$f" ] || fail "$program/$f is missing"
    [ "$(readlink "$root/usr/bin/$f")" = "../lib/framewright/$f" ] ||
        fail "usr/bin/$f does not lead to the program folder"
done
# Everything the program reads from its program folder, and the lab's
# catalogue and pages that a user's first start copies from it.
version=$(sed -n 's/^project(Framewright VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(cat "$program/prg_version.dat" 2>/dev/null)" = "$version" ] ||
    fail "prg_version.dat does not hold the version $version"
for f in config.ini language.ini pricelist.xml pricelist.xsl pricelist.css; do
    cmp -s "samples/lab/$f" "$program/$f" || fail "$program/$f is missing or not the lab's"
done
diff <(cd samples/lab/bitmaps && ls) <(cd "$program/bitmaps" && ls) >"$work/bitmaps.diff" ||
    fail "the program folder's skins differ from the lab's" "$work/bitmaps.diff"
for f in products.ini effects.ini symbols.ini backgrounds constellations effects predefprods producttypes symbols \
         content; do
    [ -e "$program/lab/$f" ] || fail "$program/lab/$f is missing"
done
diff -r samples/lab/content "$program/lab/content" >"$work/content.diff" ||
    fail "the package's content pages differ from the lab's" "$work/content.diff"
samplelab=$program/samplelab
[ -x "$samplelab/labserver" ] && [ -f "$samplelab/lab/version.xml" ] && [ -f "$samplelab/lab/pricelist.xml" ] ||
    fail "the sample lab server or what it publishes is missing"
[ -x "$root/usr/bin/framewright-samplelab" ] && sh -n "$root/usr/bin/framewright-samplelab" ||
    fail "usr/bin/framewright-samplelab is missing"
# Debian's places: nothing in /opt (the package would own it), a copyright file.
dpkg-deb -c "$deb" | awk '{print $6}' | grep -q '^\./opt/' && fail "the package installs into /opt"
[ -s "$root/usr/share/doc/framewright/copyright" ] || fail "the package has no usr/share/doc/framewright/copyright"
# Its documentation: the README on the service, a changelog, a manual page for each program.
dpkg-deb -f "$deb" Description | grep -q "^ 'sudo dockferry -start' (see" ||
    fail "the package's description does not say how to start the service: $(dpkg-deb -f "$deb" Description)"
grep -q 'sudo dockferry -start' "$root/usr/share/doc/framewright/README" ||
    fail "the package's README does not say how to start the service"
gzip -dc "$root/usr/share/doc/framewright/changelog.gz" | head -1 | grep -q "^framewright ($(
    sed -n 's/^project(Framewright VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)) " ||
    fail "the package's changelog is missing or not of its version"
for page in man1/framewright.1 man1/framewright-samplelab.1 man8/dockferry.8; do
    gzip -dc "$root/usr/share/man/$page.gz" | grep -q '^\.TH ' || fail "the manual page $page is missing"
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
for p in passwd libqt6widgets6 libqt6webenginewidgets6 libcurl4 libxerces-c libsane1 libsecret-1-0 libburn4 libisofs6; do
    [[ $depends == *"$p"* ]] || fail "the package does not depend on $p: $depends"
done
dpkg-deb -e "$deb" "$work/control"
for s in postinst prerm postrm; do
    [ -x "$work/control/$s" ] || fail "maintainer script $s is missing"
    sh -n "$work/control/$s" || fail "maintainer script $s does not parse"
done

# ---- the package's sample lab server, on a free port ----
# The sample edition's configuration names the lab's addresses on the
# server's default port.
default_url=http://127.0.0.1:8765
for key in ONLINE_CALCULATION_URL UPDATE_PRICE_URL ONLINE_REGISTER_URL ONLINE_IMPORTORDER_URL ONLINE_RESUMEORDER_URL URL_VERSION_CONTROL; do
    grep -q "^$key=$default_url/" "$program/config.ini" || fail "the configuration names no $key at $default_url"
done
# The machine may run its own there (the installed package's): this test's
# server takes a free port, and the unpacked program folder names it.
lab=$work/lab
mkdir -p "$lab/store"
"$samplelab/labserver" --port 0 --publish "$samplelab/lab" --store "$lab/store" >"$lab/labserver.log" 2>&1 &
pids+=($!)
lab_url() { url=$(sed -n 's/^Lab server listening on \(http:[^ ]*\).*/\1/p' "$lab/labserver.log") && [ -n "$url" ]; }
wait_for 30 lab_url || fail "the sample lab server did not start" "$lab/labserver.log"
sed -i "s|$default_url|$url|g" "$program/config.ini" "$program/language.ini"
grep -q "$default_url" "$program/config.ini" "$program/language.ini" && fail "the program folder still names $default_url"

# ---- 2. framewright as a new user starts it ----
step "starting the unpacked framewright as a new user, from an empty home"
# Nothing but an empty home: the program finds its folder from its link, the
# user's data folder fills from it, and the service's parameters and control
# socket are looked for in folders of the test (none of the machine's, whose
# service may run).
fw=$work/newuser
mkdir -p "$fw/etc" && mkdir -m 0700 "$fw/home" "$fw/run"
firm=$(sed -n 's/^FIRMID=//p' "$program/config.ini" | tr -d '\r')
config=$(sed -n 's/^CONFIGID=//p' "$program/config.ini" | tr -d '\r')
data=$fw/home/.local/share/$firm/$config
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(QTWEBENGINE_DISABLE_SANDBOX=1)
status=0
env -i PATH=/usr/bin:/bin HOME="$fw/home" XDG_RUNTIME_DIR="$fw/run" LANG=C.UTF-8 FW_COMMON_CONFIG_DIR="$fw/etc" \
    FW_SERVICE_RUNTIME_DIR="$fw/run" \
    QT_QPA_PLATFORM=offscreen FW_QUIT_AFTER_START=1 "${sandbox[@]}" \
    timeout -k 10 120 "$root/usr/bin/framewright" >"$fw/out.log" 2>"$fw/err.log" || status=$?
grep -qF "framewright: main window shown (version $version)" "$fw/out.log" ||
    fail "framewright did not show its main window with the version $version (exit $status)" "$fw/out.log" "$fw/err.log"
[ $status -eq 0 ] || fail "framewright ended with $status" "$fw/err.log"
grep -qxF "framewright: start page file://$data/content/default.htm loaded" "$fw/out.log" ||
    fail "the start page is not the lab's" "$fw/out.log" "$fw/err.log"
# The catalogue's products, each with its Design button (the page without the
# program lists none).
grep "^framewright: start page text:" "$fw/out.log" | grep -q "Design" ||
    fail "the start page lists no products" "$fw/out.log"
cmp -s "$program/lab/products.ini" "$data/products.ini" || fail "the user's data folder has no catalogue"
cmp -s "$program/pricelist.xml" "$data/pricelist.xml" || fail "the user's data folder has no price list"
[ -d "$fw/home/.local/share/$firm/$config" ] || fail "framewright did not make the user's folder"
grep -qxF "PathToProg=s:$(realpath "$program")" "$fw/home/.config/"*/Framewright.profile ||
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
# Run as whoever runs the test: started by root it would otherwise run as the
# installed service's user, and nobody else may hand the service's folders to root.
me=$(id -un)
"$root/usr/bin/dockferry" -debug "-U:$me" >"$svc/dockferry.log" 2>&1 &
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
"$root/usr/bin/dockferry" -install "-U:$me" >"$svc/install.log" 2>&1 || fail "dockferry -install failed" "$svc/install.log"
unit=$svc/units/Dockferry.service
grep -qxE "ExecStart=\"?$(realpath "$program/dockferry")\"?" "$unit" ||
    fail "the unit does not start the installed program" "$unit"
"$root/usr/bin/dockferry" -uninstall >>"$svc/install.log" 2>&1 || fail "dockferry -uninstall failed" "$svc/install.log"
[ ! -e "$unit" ] || fail "dockferry -uninstall left the unit"
unset FW_COMMON_CONFIG_DIR FW_SERVICE_RUNTIME_DIR FW_EVENT_LOG_FILE FW_SYSTEMD_UNIT_DIR

# ---- 3b. a customer's prices and order through the unpacked package ----
# The scenarios of the plain build drive the program on the unpacked program
# folder as it is, with the unpacked dockferry, against the package's lab
# server: the price list shows prices, and one order reaches the server byte
# for byte (the scenario compares what the server stored with the order).
scenarios=${BUILD_DIR:-build}/tests/scenarios/fw_scenario_tests
[ -x "$scenarios" ] || fail "$scenarios is missing: build the plain build folder first (scripts/test.sh does)"
step "pricing and ordering with the unpacked program folder and dockferry"
# Their pictures go to a folder of their own, not over the build's.
mkdir "$work/scenarios"
status=0
FW_SCENARIO_PROGRAM_DIR=$program FW_SCENARIO_DOCKFERRY=$program/dockferry FW_SCENARIO_LAB_STORE=$lab/store \
    FW_BINARY_DIR=$work/scenarios QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 timeout -k 10 900 "$scenarios" \
    --gtest_filter='Scenario.ThePriceListPricesEveryProductAndShipping:Scenario.TheCartIsPricedCheckedOutRenderedAndUploaded' \
    >"$work/scenarios.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "the price list or the order through the package (exit $status)" "$work/scenarios.log" \
    "$lab/labserver.log"
grep -q '^\[  PASSED  \] 2 tests' "$work/scenarios.log" || fail "the scenarios did not both run" "$work/scenarios.log"
# The order went to the package's server, not to one of the scenarios' own.
# Its log names no session: the order's record in the store holds the report.
grep -q '^POST /import -> 200' "$lab/labserver.log" && grep -q '^POST /finalize -> 200' "$lab/labserver.log" &&
    grep -qx 'finalized=deliverycompleted' "$lab/store"/order-* ||
    fail "the package's lab server received no order from the scenario" "$lab/labserver.log"
# Customers' pictures, e-mail addresses and sessions are the lab account's alone.
open=$(find "$lab/store" ! -type l -perm /077)
[ -z "$open" ] || fail "the sample lab's store is open to other accounts: $open"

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
# A new account's home lies in there.
chmod 0711 "$work" "$layers"
status=0
timeout -k 10 300 unshare --mount --propagation private --fork \
    bash scripts/test-package-install.sh "$deb" "$layers" "$url" >"$work/install.log" 2>&1 || status=$?
if [ $status -eq 77 ]; then
    step "skipped the installation with dpkg: $(tail -n 1 "$work/install.log")"
elif [ $status -ne 0 ]; then
    fail "the installation with dpkg (exit $status)" "$work/install.log"
fi
step "passed"
