#!/usr/bin/env bash
# Installs what is needed, builds NelmPlayer, registers it with the user's desktop and starts it
# from the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
# The deployment's update hosts, even where the test command left loopback ones in the cache.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -UNELM_MANIFEST_PRIMARY_HOST -UNELM_MANIFEST_MIRROR_HOST >/dev/null
cmake --build build -j "$(nproc)"
# The managed extractor: the newest yt-dlp on the machine until the updater installs a signed release;
# says in one line when the one in place is old.
bash tools/seed-extractor.sh
# The desktop entry and the icon for this user, so that menus, the task list, the sound menu and
# nelm:// links know the application (tools/register-desktop.sh --remove build undoes it).
bash tools/register-desktop.sh build
exec ./build/nelm "$@"
