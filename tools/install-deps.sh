#!/usr/bin/env bash
# Installs every Debian package NelmPlayer needs to build and run; with --test (tools/test.sh) also
# the test-only ones. Idempotent: when everything is present it only checks and returns.
#   usage: bash tools/install-deps.sh [--test]
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libmpv-dev libcurl4-openssl-dev libsodium-dev nlohmann-json3-dev libsimdjson-dev
  libnotify-dev libfontconfig-dev fonts-dejavu-core librsvg2-common librsvg2-bin libgtk-3-bin desktop-file-utils
  xvfb xauth x11-utils libx11-dev dbus playerctl xdotool xclip openbox imagemagick ffmpeg sox pulseaudio pulseaudio-utils
  yt-dlp python3-gi python3-dbus locales
  mpv
)

# Test-only: what every desktop has, so the suite shows that its world stays private there: dbus-x11
# (libdbus then starts a bus per X display for a process with a display and no bus address) and a
# notification daemon that any standard session bus starts on demand.
test_packages=(dbus-x11 xfce4-notifyd)
case "${1:-}" in
  --test) packages+=("${test_packages[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
