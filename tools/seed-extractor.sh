#!/usr/bin/env bash
# Leaves a current managed extractor for the run command. Asks every yt-dlp the user has for its
# version and copies the newest to Nelm/bin/yt-dlp in the data folder: when nothing is there, or
# when the file there is this script's own earlier copy and a newer one turns up. A file the
# updater installed (its state names that version) or one put there by hand is never touched, nor
# is any other file of the updater. Then says in one line when the extractor in place is more than
# 90 days old (yt-dlp versions are dates).
#
# The data folder is $XDG_DATA_HOME when it holds an absolute path, else ~/.local/share, as the
# application works it out. The yt-dlp programs asked are the one named by NELM_SYSTEM_YTDLP when
# that is set; else yt-dlp on PATH, ~/.local/bin/yt-dlp, /usr/local/bin/yt-dlp, /usr/bin/yt-dlp.
# NELM_SEED_TODAY (YYYY-MM-DD) stands in for today's date in the age rule, and
# NELM_SEED_LOCK_SECONDS (a whole number) for the 10 s that an update check may keep the seed
# waiting for the updater's lock.
#
# Nelm/bin/yt-dlp.seed remembers the copy this script placed: "<version> <sha256>". A yt-dlp
# whose digest no longer matches it was put there by someone else.
#
# The last look at bin/yt-dlp and the rename that replaces it hold the updater's lock
# (Nelm/updater.lock, flock), as an update check does for all its work: neither replaces what the
# other put in place a moment before. The updater never takes a seeded copy for its release (it
# compares the file's digest with its manifest's), so its next check installs the release.
set -euo pipefail

readonly max_age_days=90
readonly answer_seconds=10  # a yt-dlp that has not printed its version by then is skipped
lock_seconds=10  # how long an update check at work may keep the seed waiting
if [[ ${NELM_SEED_LOCK_SECONDS:-} =~ ^[0-9]{1,4}$ ]]; then lock_seconds=$NELM_SEED_LOCK_SECONDS; fi
readonly lock_seconds

home=${HOME:-}
[ -n "$home" ] || home=$(getent passwd "$(id -u)" | cut -d: -f6)
case "${XDG_DATA_HOME:-}" in
  /*) data_home=$XDG_DATA_HOME ;;
  *) data_home=$home/.local/share ;;
esac
bin_dir=$data_home/Nelm/bin
target=$bin_dir/yt-dlp
marker=$bin_dir/yt-dlp.seed
state=$data_home/Nelm/extractor-state.json
lock_file=$data_home/Nelm/updater.lock

if [ -n "${NELM_SYSTEM_YTDLP:-}" ]; then
  candidates=("$NELM_SYSTEM_YTDLP")
else
  candidates=()
  on_path=$(command -v yt-dlp || true)
  case "$on_path" in /*) candidates+=("$on_path") ;; esac
  candidates+=("$home/.local/bin/yt-dlp" /usr/local/bin/yt-dlp /usr/bin/yt-dlp)
fi

# Succeeds when $1 is a yt-dlp version: a date (2023.03.04), perhaps with a fourth field.
is_version() { [[ $1 =~ ^[0-9]{4}\.[0-9]{1,2}\.[0-9]{1,2}(\.[0-9]{1,12})?$ ]]; }

# The version that yt-dlp program $1 prints for --version; nothing when it prints anything else,
# fails, or has not answered within the bound (it and its children are then killed).
tool_version() {
  local out
  out=$(timeout -k 2 "$answer_seconds" "$1" --version </dev/null 2>/dev/null) || return 0
  if is_version "$out"; then printf '%s\n' "$out"; fi
}

# Succeeds when version $1 is newer than version $2: fields compared as numbers, a missing one as 0.
is_newer() {
  local -a a b
  local i
  IFS=. read -ra a <<<"$1"
  IFS=. read -ra b <<<"$2"
  for i in 0 1 2 3; do
    if ((10#${a[i]:-0} != 10#${b[i]:-0})); then
      ((10#${a[i]:-0} > 10#${b[i]:-0}))
      return
    fi
  done
  return 1
}

digest() { sha256sum <"$1" | cut -d' ' -f1; }

# The yt-dlp version that the updater's state names, or nothing (the state is only read).
state_version() {
  { grep -o '"yt-dlp"[[:space:]]*:[[:space:]]*{[^}]*}' "$state" 2>/dev/null || true; } |
    sed -n 's/.*"version"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' | head -n 1
}

# Sets seeded_version when bin/yt-dlp is the copy the marker describes.
seeded_version=
if [ -f "$marker" ] && [ -f "$target" ] && [ ! -L "$target" ]; then
  read -r marked_version marked_digest _ <"$marker" || true
  if is_version "${marked_version:-}" && [ "$(digest "$target")" = "${marked_digest:-}" ]; then
    seeded_version=$marked_version
  fi
fi

# Sets best and best_version to the newest yt-dlp that answers, skipping bin/yt-dlp itself.
find_newest() {
  local tool real version seen
  seen=$'\n'$(readlink -f "$target" || true)$'\n'
  best= best_version=
  for tool in "${candidates[@]}"; do
    [ -f "$tool" ] && [ -x "$tool" ] || continue
    real=$(readlink -f "$tool")
    case "$seen" in *$'\n'"$real"$'\n'*) continue ;; esac
    seen+=$real$'\n'
    version=$(tool_version "$tool")
    if [ -n "$version" ] && { [ -z "$best_version" ] || is_newer "$version" "$best_version"; }; then
      best=$tool best_version=$version
    fi
  done
}

# Takes the updater's lock, waiting up to lock_seconds for an update check that holds it; fails
# when it is still held then. A lock file that cannot be opened is no reason to wait: the
# updater cannot open it either, so no check runs.
lock_fd=
take_updater_lock() {
  { exec {lock_fd}>>"$lock_file"; } 2>/dev/null || { lock_fd=; return 0; }
  flock -w "$lock_seconds" "$lock_fd"
}
release_updater_lock() {
  if [ -n "$lock_fd" ]; then exec {lock_fd}>&-; fi
  lock_fd=
}

# Under the updater's lock: renames the assembled copy to bin/yt-dlp and its marker beside it when
# the place is still as the script found it; sets placed to yes when it did. $1 as for place_best.
put_in_place() {
  if [ "$1" = new ]; then
    mv -n "$partial" "$target"
    # mv -n leaves the copy where it was when something took the place meanwhile.
    if [ -e "$partial" ]; then return 0; fi
  else
    # Still the seed's own copy, and still not claimed by the updater's state.
    if [ "$(digest "$target")" != "$marked_digest" ] || [ "$(state_version)" = "$seeded_version" ]; then
      return 0
    fi
    mv -f "$partial" "$target"
  fi
  mv -f "$partial_marker" "$marker"
  placed=yes
}

# Copies $best to bin/yt-dlp with one rename and records it in the marker; sets placed to yes
# when it did. Files are assembled beside their targets, so the application never runs half a
# file. $1 is "new" (never replaces what took the place meanwhile) or "refresh" (replaces only this
# script's own copy).
place_best() {
  placed=no
  mkdir -p "$bin_dir"
  partial=$(mktemp "$bin_dir/.yt-dlp.seed.XXXXXX")
  partial_marker=$(mktemp "$bin_dir/.yt-dlp.seed.XXXXXX")
  trap 'rm -f "$partial" "$partial_marker"' EXIT
  cp "$best" "$partial"
  chmod 755 "$partial"
  printf '%s %s\n' "$best_version" "$(digest "$partial")" >"$partial_marker"
  chmod 644 "$partial_marker"
  if ! take_updater_lock; then
    release_updater_lock
    echo "An update check is changing the managed extractor $target; it is left to the updater." >&2
    return 0
  fi
  put_in_place "$1"
  release_updater_lock
}

# Nothing in place: seed it. The seed's own copy, unless the updater's state has since claimed its
# version: refresh it when something newer turned up. Anyone else's file: only ask its version.
in_place=
if [ ! -e "$target" ] && [ ! -L "$target" ]; then
  find_newest
  if [ -z "$best" ]; then
    echo "No managed extractor at $target, and no yt-dlp that tells its version to copy there" \
      "(looked at: ${candidates[*]})." >&2
    exit 0
  fi
  place_best new
  [ "$placed" = yes ] || exit 0
  echo "Installed yt-dlp $best_version ($best) as the managed extractor $target."
  in_place=$best_version
elif [ -n "$seeded_version" ] && [ "$(state_version)" != "$seeded_version" ]; then
  in_place=$seeded_version
  find_newest
  if [ -n "$best" ] && is_newer "$best_version" "$seeded_version"; then
    place_best refresh
    if [ "$placed" = yes ]; then
      echo "Replaced the managed extractor $target (yt-dlp $seeded_version) with yt-dlp $best_version ($best)."
      in_place=$best_version
    fi
  fi
elif [ -n "$seeded_version" ]; then
  in_place=$seeded_version
elif [ -f "$target" ] && [ -x "$target" ]; then
  in_place=$(tool_version "$target")
fi

# Says when the extractor in place is old.
[ -n "$in_place" ] || exit 0
IFS=. read -r year month day _ <<<"$in_place"
today=${NELM_SEED_TODAY:-$(date -u +%F)}
if built=$(date -u -d "$year-$month-$day" +%s 2>/dev/null) && now=$(date -u -d "$today" +%s 2>/dev/null); then
  age_days=$(((now - built) / 86400))
  if ((age_days > max_age_days)); then
    echo "The managed extractor is yt-dlp $in_place, $age_days days old: YouTube may refuse it." \
      "README.md, \"First run\", says how to get a current one." >&2
  fi
fi
