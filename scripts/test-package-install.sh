#!/usr/bin/env bash
# Part of scripts/test-package.sh, run by it inside a private mount namespace
# (unshare --mount): lays copy-on-write layers over /etc, /var, /opt and /usr
# and an empty /run, then installs the package with dpkg, checks what its
# maintainer scripts made, installs it over itself, runs the set-up again,
# removes and purges the package, and installs it once more where systemd was
# never installed. Nothing reaches the machine's own folders. Exit 77: the layers
# could not be made here (the last line says why).
#
#   test-package-install.sh <package file> <folder for the layers>
set -euo pipefail
deb=$1
layers=$2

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

# A name the package must not take over.
getent passwd dockferry >/dev/null && userdel dockferry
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
    [ "$(readlink -f /usr/bin/framewright)" = /opt/framewright/framewright ] || fail "/usr/bin/framewright"
    [ "$(readlink -f /usr/bin/dockferry)" = /opt/framewright/dockferry ] || fail "/usr/bin/dockferry"
    if [ -d /etc/systemd/system ]; then
        local unit=/etc/systemd/system/Dockferry.service
        grep -qxE 'ExecStart="?/opt/framewright/dockferry"?' "$unit" ||
            fail "the unit does not start /opt/framewright/dockferry"
        grep -qx 'User=dockferry' "$unit" || fail "the unit does not run as dockferry"
        grep -qx 'Group=dockferry' "$unit" || fail "the unit does not run in the group dockferry"
        [ -L /etc/systemd/system/multi-user.target.wants/Dockferry.service ] || fail "the unit is not enabled"
    fi
}

echo "dpkg -i"
dpkg -i "$deb" || fail "dpkg -i"
check_installed

echo "dpkg -i over the installed package (the upgrade's path)"
dpkg -i "$deb" || fail "dpkg -i over the installed package"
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

echo "dpkg -r"
dpkg -r framewright || fail "dpkg -r"
[ ! -e /etc/systemd/system/Dockferry.service ] || fail "the unit stayed after removal"
[ ! -e /etc/systemd/system/multi-user.target.wants/Dockferry.service ] || fail "the unit's boot link stayed"
[ ! -e /opt/framewright/framewright ] && [ ! -e /usr/bin/framewright ] || fail "program files stayed"
getent passwd dockferry >/dev/null || fail "the service's user went with the program"
[ -d /var/lib/dockferry/input ] || fail "the data folder went with the program"

echo "dpkg -P"
dpkg -P framewright || fail "dpkg -P"
[ ! -e /etc/Dockferry/Parameters.profile ] || fail "the parameters stayed after purge"

echo "dpkg -i where systemd was never installed"
rm -rf /etc/systemd/system
dpkg -i "$deb" || fail "dpkg -i without a unit folder"
check_installed
dpkg -P framewright || fail "dpkg -P without a unit folder"
echo "installation checks passed"
