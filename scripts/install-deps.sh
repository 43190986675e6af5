#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang libclang-rt-14-dev python3
  libssl-dev openssl libasio-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  pkg-config libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11 iproute2 libsystemd-dev
  # capture, encoding and the display server
  libx11-dev libxext-dev libxdamage-dev libxfixes-dev libxrandr-dev libyuv-dev
  libavcodec-dev libavutil-dev ffmpeg
  # input, secure fields and the clipboard
  libxtst-dev libatspi2.0-dev at-spi2-core libicu-dev
  # voice: the PulseAudio client library, and the daemon and its tools for the tests
  libpulse-dev pulseaudio pulseaudio-utils
  # voice tests against PipeWire's pulse server; WirePlumber runs on a private session bus
  pipewire pipewire-pulse wireplumber
  # GNOME on Wayland: screencasts over PipeWire, and a headless mutter with software GL and
  # wl-clipboard as a Wayland witness for the tests
  libpipewire-0.3-dev libspa-0.2-dev mutter libgl1-mesa-dri libegl-mesa0 wl-clipboard
  # wlroots on Wayland: the client library, wayland-scanner, xkbcommon for the uploaded keymaps,
  # xdg-output's description, and a headless sway for the tests
  libwayland-dev libxkbcommon-dev wayland-protocols sway
  # X servers and outside witnesses for the tests
  # the desktop app: Qt Widgets (X11 and Wayland platforms), SVG icons, QR codes, and zbar to
  # read the shown code back in the tests
  qt6-base-dev qt6-qpa-plugins qt6-wayland qt6-svg-dev libqt6svg6 libqrencode-dev zbar-tools
  xvfb xauth x11-utils x11-xserver-utils xdotool xclip zenity xinput xserver-xorg-core xserver-xorg-video-dummy
  # the Debian package and its checks (systemd for systemd-analyze, man-db for its man: links);
  # tmux is the terminal `pavo-host pair` is read off
  dpkg-dev lintian desktop-file-utils systemd man-db tmux
  # appstreamcli validates the AppStream metainfo software centres read
  appstream
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
