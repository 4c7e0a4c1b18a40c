#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# Idempotent: does nothing when all packages are present.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config git python3
  # the Debian package: dependencies from the linked libraries, menu entry check
  dpkg-dev file desktop-file-utils
  # fuzzing: clang (clang-14 on Debian 12) with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev libvips-tools curl openssl
  # Qt 6
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev qt6-positioning-dev
  # XML, zip, HTTP, pictures
  libxerces-c-dev libminizip-dev zlib1g-dev libcurl4-openssl-dev libssl-dev ca-certificates
  libturbojpeg0-dev libjpeg62-turbo-dev libexiv2-dev libpng-dev
  # scanners, discs, secrets, test HTTP server
  libsane-dev libsane1 sane-utils libburn-dev libisofs-dev libsecret-1-dev libcpp-httplib-dev
  # metric-compatible fonts for the configured faces
  fontconfig fonts-liberation fonts-liberation2 fonts-dejavu-core
  # a German locale, to prove numbers never follow the user's locale
  locales
)

# One query for all of them: the demo runs this at every start.
# (dpkg-query fails when it knows one of them not at all: that one is missing.)
installed=" $({ dpkg-query -W -f='${Package}:${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true; } |
              sed -n 's/^\([^:]*\):install ok installed$/\1/p' | tr '\n' ' ') "
missing=()
for p in "${PACKAGES[@]}"; do
  [[ $installed == *" $p "* ]] || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
