#!/usr/bin/env bash
# Installs every Debian package the host's build, tests and run need; installs
# nothing when all are present. Run as root on Debian 12.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config clang-format mold
  # libraries
  libprotobuf-dev protobuf-compiler libasio-dev libssl-dev openssl nlohmann-json3-dev libicu-dev
  libavahi-client-dev qt6-base-dev qt6-qpa-plugins libx11-dev libxtst-dev libxrandr-dev libxres-dev libglib2.0-dev
  libpulse-dev libatspi2.0-dev libqrencode-dev libcurl4-openssl-dev
  # the image decoder's seccomp filter (the runtime library libseccomp2 comes with it)
  libseccomp-dev
  # Qt's SVG image plugin, a runtime library only: many apps ship only a scalable icon
  libqt6svg6
  # tests and benchmarks, and the services tests start; sudo, through which a test
  # account runs scripts/run.sh as a user does
  libgtest-dev libgmock-dev libbenchmark-dev dbus avahi-daemon avahi-utils procps python3 sudo
  # the test desktop: X server and window manager, audio, accessibility, the logind
  # and MPRIS mocks, outside readers (xclip, xdotool, zbarimg, ImageMagick), a tray
  # (trayer) and browsers
  xvfb openbox trayer x11-utils x11-xserver-utils xclip xdotool xterm fonts-dejavu-core pulseaudio pulseaudio-utils
  at-spi2-core gir1.2-atspi-2.0 python3-dbusmock python3-gi libglib2.0-bin zbar-tools imagemagick desktop-file-utils
  firefox-esr chromium
  # the folder tests' accounts, ACLs and a file system that keeps no modes
  passwd acl bindfs
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Daemons installed here (D-Bus, Avahi) must not start on their own: the tests start
# their own instances. A policy-rc.d that we put in place is removed afterwards.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod +x /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
