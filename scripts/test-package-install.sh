#!/usr/bin/env bash
# Part of scripts/test-package.sh, run by it inside a private mount namespace
# (unshare --mount): lays copy-on-write layers over /etc, /var, /opt and /usr
# and an empty /run (no systemd), then installs the package with dpkg (which
# must say nothing of systemd or D-Bus), checks what its maintainer scripts
# made, starts the installed framewright as a new account with an empty home
# against the caller's sample lab server (its installed configuration moved
# from the default port to the server's), installs the package
# over itself, runs the set-up again, removes and purges the package with a
# customer's order waiting (both name it and its owner; the service's data
# folder goes), and installs it once more where systemd was
# never installed. Nothing reaches the machine's own folders. Exit 77: the layers
# could not be made here (the last line says why).
#
#   test-package-install.sh <package file> <folder for the layers> <lab server's address>
set -euo pipefail
deb=$1
layers=$2
lab_url=$3

skip() {
    echo "$*"
    exit 77
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

for d in etc var opt usr; do
    [ -d "/$d" ] || skip "/$d does not exist"
    mkdir -p "$layers/$d/upper" "$layers/$d/work"
    mount -t overlay overlay -o "lowerdir=/$d,upperdir=$layers/$d/upper,workdir=$layers/$d/work" "/$d" ||
        skip "no overlay file system over /$d"
done
# No systemd here: the package must install all the same.
mount -t tmpfs tmpfs /run || skip "no tmpfs over /run"

# The machine's own installation, if any, goes in here first, so that the
# checks start from a machine without the package (its unit first, so that
# removing it touches no running service).
if [ "$(dpkg-query -W -f='${Status}' framewright 2>/dev/null)" = "install ok installed" ]; then
    rm -f /etc/systemd/system/Dockferry.service
    dpkg -P framewright >/dev/null || fail "dpkg -P of the machine's own installation"
fi
# A name the package must not take over. The machine's own service may run
# as it outside this namespace: -f, since only this layer's passwd changes.
getent passwd dockferry >/dev/null && userdel -f dockferry
getent group dockferry >/dev/null && groupdel dockferry
rm -rf /var/lib/dockferry /etc/Dockferry /etc/systemd/system/Dockferry.service

mode() { stat -c '%a %U %G' "$1"; }

check_installed() {
    local entry
    entry=$(getent passwd dockferry) || fail "no user dockferry"
    [ "$(echo "$entry" | cut -d: -f7)" = /usr/sbin/nologin ] || fail "dockferry can log in: $entry"
    [ "$(echo "$entry" | cut -d: -f3)" -lt 1000 ] || fail "dockferry is no system user: $entry"
    [ "$(mode /var/lib/dockferry)" = "755 dockferry dockferry" ] || fail "data folder: $(mode /var/lib/dockferry)"
    [ "$(mode /var/lib/dockferry/input)" = "3733 dockferry dockferry" ] ||
        fail "input: $(mode /var/lib/dockferry/input)"
    for f in upload "done" failed; do
        [ "$(mode "/var/lib/dockferry/$f")" = "700 dockferry dockferry" ] || fail "$f: $(mode "/var/lib/dockferry/$f")"
    done
    grep -qx 'DataPath=s:/var/lib/dockferry' /etc/Dockferry/Parameters.profile || fail "no DataPath"
    [ "$(stat -c %a /etc/Dockferry/Parameters.profile)" = 644 ] || fail "the parameters are not readable by all"
    [ "$(readlink -f /usr/bin/framewright)" = /usr/lib/framewright/framewright ] || fail "/usr/bin/framewright"
    [ "$(readlink -f /usr/bin/dockferry)" = /usr/lib/framewright/dockferry ] || fail "/usr/bin/dockferry"
    if [ -d /etc/systemd/system ]; then
        local unit=/etc/systemd/system/Dockferry.service
        grep -qxE 'ExecStart="?/usr/lib/framewright/dockferry"?' "$unit" ||
            fail "the unit does not start /usr/lib/framewright/dockferry"
        grep -qx 'User=dockferry' "$unit" || fail "the unit does not run as dockferry"
        grep -qx 'Group=dockferry' "$unit" || fail "the unit does not run in the group dockferry"
        [ -L /etc/systemd/system/multi-user.target.wants/Dockferry.service ] || fail "the unit is not enabled"
    fi
}

# Where no systemd runs, the installation says nothing of buses or systemd.
quiet_install() {
    local log
    log=$(mktemp)
    dpkg -i "$deb" >"$log" 2>&1 || { cat "$log"; rm -f "$log"; fail "dpkg -i"; }
    cat "$log"
    if grep -qiE 'd-bus|dbus|failed to connect to bus|not been booted with systemd' "$log"; then
        rm -f "$log"
        fail "dpkg -i printed systemd or D-Bus errors"
    fi
    rm -f "$log"
}

echo "dpkg -i"
quiet_install
check_installed

# No systemd here: root starts the service with the command its texts name,
# and it runs in the background as its own user.
echo "dockferry -start without systemd"
# A failed check must not leave it running in the namespace.
trap '[ -x /usr/lib/framewright/dockferry ] && /usr/lib/framewright/dockferry -stop -silent >/dev/null 2>&1' EXIT
out=$(dockferry -start -T:30000 2>&1) || fail "dockferry -start without systemd: $out"
[ "$(echo "$out" | head -1)" = "Pelloquin upload service started." ] &&
    echo "$out" | grep -q '/var/log/dockferry.log' || fail "dockferry -start said: $out"
[ -f /var/log/dockferry.log ] || fail "the service started without systemd has no log file"
out=$(dockferry -start 2>&1) || fail "dockferry -start of a running service: $out"
[ "$out" = "Pelloquin upload service is running already." ] || fail "dockferry -start of a running service said: $out"
[ "$(stat -c %U /run/Dockferry)" = dockferry ] && [ "$(stat -c %U /run/Dockferry/control)" = dockferry ] ||
    fail "the service does not run as dockferry: $(ls -ld /run/Dockferry /run/Dockferry/*)"

# The installed program as a new account starts it from the menu: an empty
# home, nothing prepared; the sample lab server is the caller's, on a port of
# its own (the machine's may run on the default one), and the installed
# configuration, in this namespace's layer, names it.
echo "the installed framewright as a new account"
sed -i "s|http://127\.0\.0\.1:8765|$lab_url|g" /usr/lib/framewright/config.ini /usr/lib/framewright/language.ini
home=$layers/home/fwcustomer
mkdir -p "$home"
useradd --no-create-home --home-dir "$home" --shell /bin/sh fwcustomer || fail "useradd fwcustomer"
chown fwcustomer: "$home"
chmod 0700 "$home"
status=0
setpriv --reuid fwcustomer --regid fwcustomer --init-groups \
    env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 \
    FW_QUIT_AFTER_START=1 timeout -k 10 120 framewright >"$layers/fw.out" 2>"$layers/fw.err" || status=$?
data=$home/.local/share/SampleLab/Demo
if ! grep -qxF "framewright: start page file://$data/content/default.htm loaded" "$layers/fw.out" ||
    ! grep "^framewright: start page text:" "$layers/fw.out" | grep -q "Design"; then
    cat "$layers/fw.out" "$layers/fw.err"
    fail "the new account's start page is not the lab's with its products (exit $status)"
fi
[ $status -eq 0 ] || { cat "$layers/fw.err"; fail "framewright ended with $status"; }
[ "$(stat -c %U "$data/products.ini")" = fwcustomer ] || fail "the catalogue is not the account's own"
userdel fwcustomer

out=$(dockferry -stop -T:30000 2>&1) || fail "dockferry -stop: $out"
[ "$out" = "Pelloquin upload service stopped." ] || fail "dockferry -stop said: $out"
out=$(dockferry -stop 2>&1) || fail "dockferry -stop of a stopped service: $out"
[ "$out" = "Pelloquin upload service was not running." ] || fail "dockferry -stop of a stopped service said: $out"

echo "dpkg -i over the installed package (the upgrade's path)"
quiet_install
check_installed

echo "set-up again, with changed modes and a DataPath of the administrator's"
chmod 0777 /var/lib/dockferry/input
sed -i 's|^DataPath=s:.*|dataPATH=s:/srv/orders|' /etc/Dockferry/Parameters.profile
before=$(md5sum </etc/Dockferry/Parameters.profile)
dpkg-reconfigure -f noninteractive framewright 2>/dev/null || /var/lib/dpkg/info/framewright.postinst configure ||
    fail "the set-up run again"
[ "$(md5sum </etc/Dockferry/Parameters.profile)" = "$before" ] || fail "the set-up changed an existing DataPath"
sed -i 's|^dataPATH=s:.*|DataPath=s:/var/lib/dockferry|' /etc/Dockferry/Parameters.profile
check_installed

echo "a parameters file without DataPath keeps its values"
printf '[Settings]\nOther=i:5\n[Extra]\nName=s:x\n' >/etc/Dockferry/Parameters.profile
/var/lib/dpkg/info/framewright.postinst configure || fail "the set-up with other parameters"
grep -qx 'Other=i:5' /etc/Dockferry/Parameters.profile && grep -qx 'Name=s:x' /etc/Dockferry/Parameters.profile ||
    fail "the set-up lost parameters"
check_installed

# A customer's order handed over while the service is stopped: remove keeps
# it and says so, purge deletes it and names it with its owner.
useradd --no-create-home --shell /bin/sh fwbuyer || fail "useradd fwbuyer"
order=/var/lib/dockferry/input/LAB-PURGE-1
setpriv --reuid fwbuyer --regid fwbuyer --init-groups sh -c "umask 007 && mkdir -m 2770 '$order.tmp' &&
    echo '<uploadjob><session>LAB-PURGE-1</session></uploadjob>' >'$order.tmp/upload.dat' && mv '$order.tmp' '$order'" ||
    fail "fwbuyer could not hand an order over"
# Folders without a job file are no orders: counted, never listed.
for n in 1 2 3; do
    setpriv --reuid fwbuyer --regid fwbuyer --init-groups mkdir "/var/lib/dockferry/input/empty-$n" ||
        fail "fwbuyer could not make a folder in input"
done

echo "dpkg -r"
out=$(dpkg -r framewright 2>&1) || { echo "$out"; fail "dpkg -r"; }
echo "$out"
echo "$out" | grep -q 'LAB-PURGE-1 of the user fwbuyer' && echo "$out" | grep -q 'they stay in /var/lib/dockferry' ||
    fail "dpkg -r did not name the order that waits"
echo "$out" | grep -q 'empty-' && fail "dpkg -r listed folders without a job file as orders"
echo "$out" | grep -q '3 other entries in /var/lib/dockferry/input and /var/lib/dockferry/upload are no orders' ||
    fail "dpkg -r did not count the folders without a job file"
[ -d "$order" ] || fail "the order that waits went with the program"
[ ! -e /etc/systemd/system/Dockferry.service ] || fail "the unit stayed after removal"
[ ! -e /etc/systemd/system/multi-user.target.wants/Dockferry.service ] || fail "the unit's boot link stayed"
[ ! -e /usr/lib/framewright/framewright ] && [ ! -e /usr/bin/framewright ] || fail "program files stayed"
getent passwd dockferry >/dev/null || fail "the service's user went with the program"
[ -d /var/lib/dockferry/input ] || fail "the data folder went with the program"

echo "dpkg -P"
out=$(dpkg -P framewright 2>&1) || { echo "$out"; fail "dpkg -P"; }
echo "$out"
echo "$out" | grep -q 'purging deletes these orders' && echo "$out" | grep -q 'LAB-PURGE-1 of the user fwbuyer' ||
    fail "dpkg -P did not name the order it deletes"
userdel fwbuyer
[ ! -e /etc/Dockferry/Parameters.profile ] || fail "the parameters stayed after purge"
[ ! -e /var/lib/dockferry ] || fail "the service's data folder stayed after purge"
[ ! -e /var/log/dockferry.log ] || fail "the service's log file stayed after purge"

echo "dpkg -i where systemd was never installed"
rm -rf /etc/systemd/system
quiet_install
check_installed
dpkg -P framewright || fail "dpkg -P without a unit folder"
echo "installation checks passed"
