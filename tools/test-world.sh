#!/usr/bin/env bash
# Runs a command (the test suite, or a part of it) in a private world of its own, so that tests
# started from a terminal of a desktop session neither use nor disturb that session:
#   - a fresh home, XDG folders and runtime folder, removed afterwards;
#   - none of the session's display, session bus, sound server or settings: what a session puts
#     into the environment is dropped; Xvfb (xvfb-run) and a session bus (dbus-run-session) are
#     started for the command, the bus with tests/support/session-bus.conf, which starts no
#     service on demand (no notification daemon, playerctld, dconf, accessibility bus, GVFS...);
#   - no PulseAudio started for a client that finds none (the tests start their own servers), and
#     no proxy between the tests and their loopback servers.
#   usage: bash tools/test-world.sh ctest --test-dir build -R Pattern
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

world=$(mktemp -d "${TMPDIR:-/tmp}/nelm-test-world.XXXXXX")
trap 'rm -rf "$world"' EXIT
mkdir -p "$world/home" "$world/config" "$world/data" "$world/cache" "$world/state" "$world/runtime"
chmod 700 "$world/runtime"
printf 'autospawn = no\n' >"$world/pulse-client.conf"

for name in $(compgen -e); do
  case $name in
    DISPLAY | WAYLAND_* | XAUTHORITY | DBUS_* | PULSE_* | PIPEWIRE_* | XDG_* | SESSION_MANAGER | DESKTOP_SESSION | \
      AT_SPI_* | GTK_* | GDK_* | GIO_* | GSETTINGS_* | WEBKIT_* | GNOME_* | KDE_* | SSH_AUTH_SOCK | GPG_AGENT_INFO | *_proxy | *_PROXY)
      unset "$name" ;;
  esac
done
export HOME=$world/home XDG_CONFIG_HOME=$world/config XDG_DATA_HOME=$world/data XDG_CACHE_HOME=$world/cache \
  XDG_STATE_HOME=$world/state XDG_RUNTIME_DIR=$world/runtime
export PULSE_CLIENTCONFIG=$world/pulse-client.conf
# GTK and GLib reach for the accessibility bus, GVFS and dconf otherwise.
export NO_AT_BRIDGE=1 GIO_USE_VFS=local GSETTINGS_BACKEND=memory

xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session --config-file="$root/tests/support/session-bus.conf" -- "$@"
