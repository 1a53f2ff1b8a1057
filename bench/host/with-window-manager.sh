#!/usr/bin/env bash
# Runs a command on $DISPLAY with a small window manager (openbox) managing it, as a desktop
# would: windows get frames, and minimising a window iconifies it. Stops openbox afterwards.
# usage: bash bench/host/with-window-manager.sh COMMAND [ARGS...]
set -euo pipefail
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null || true' EXIT
# EWMH window managers announce themselves on the root window once they manage the screen.
for _ in $(seq 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
"$@"
