#!/usr/bin/env bash
# Leaves a managed extractor for the first run: when the data folder the application uses has no
# Nelm/bin/yt-dlp, copies the system's yt-dlp there and says so in one line. Anything already at
# that path is left as it is, and the updater's other files are never touched; a signed release
# installed later by the updater replaces the copy as usual.
#
# The data folder is $XDG_DATA_HOME when it holds an absolute path, else ~/.local/share, as the
# application works it out. The system's yt-dlp is /usr/bin/yt-dlp (Debian's package), or the
# file named by NELM_SYSTEM_YTDLP.
set -euo pipefail

source_tool=${NELM_SYSTEM_YTDLP:-/usr/bin/yt-dlp}

home=${HOME:-}
[ -n "$home" ] || home=$(getent passwd "$(id -u)" | cut -d: -f6)
case "${XDG_DATA_HOME:-}" in
  /*) data_home=$XDG_DATA_HOME ;;
  *) data_home=$home/.local/share ;;
esac
bin_dir=$data_home/Nelm/bin
target=$bin_dir/yt-dlp

# An extractor already in place, whatever it is, stays.
if [ -e "$target" ] || [ -L "$target" ]; then
  exit 0
fi

if [ ! -f "$source_tool" ] || [ ! -x "$source_tool" ]; then
  echo "No managed extractor at $target, and no system yt-dlp at $source_tool to copy there." >&2
  exit 0
fi

mkdir -p "$bin_dir"
# Assembled beside the target and renamed into place, so the application never runs half a file.
partial=$(mktemp "$bin_dir/.yt-dlp.seed.XXXXXX")
trap 'rm -f "$partial"' EXIT
cp "$source_tool" "$partial"
chmod 755 "$partial"
mv -n "$partial" "$target"
# mv -n leaves the copy where it was when something took the place meanwhile.
[ -e "$partial" ] && exit 0
trap - EXIT
echo "Installed the system's yt-dlp ($source_tool) as the managed extractor $target."
