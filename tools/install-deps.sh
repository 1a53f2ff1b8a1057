#!/usr/bin/env bash
# Installs every Debian package NelmPlayer needs to build, run and test.
# Idempotent: when everything is present it only checks and returns.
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

# GLib autolaunches a session bus through dbus-x11 that outlives every test; keep it away.
if dpkg-query -W -f='${Status}' dbus-x11 2>/dev/null | grep -q "install ok installed"; then
  echo "warning: dbus-x11 is installed; tests start their own private bus anyway" >&2
fi
