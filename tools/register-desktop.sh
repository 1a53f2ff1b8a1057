#!/usr/bin/env bash
# Makes the desktop know the NelmPlayer of a build tree, for this user: its desktop entry (whose
# Exec names the build's program, so that menus, nelm:// links and the sound menu find it) and its
# icon, below $XDG_DATA_HOME (else ~/.local/share) in applications/ and icons/hicolor/; then
# refreshes the desktop database and the icon cache where their tools are installed.
#
#   tools/register-desktop.sh BUILD_DIR            register (again: it replaces what it put there)
#   tools/register-desktop.sh --remove BUILD_DIR   take it all away again
set -euo pipefail

remove=0
if [ "${1:-}" = "--remove" ]; then
  remove=1
  shift
fi
if [ $# -ne 1 ]; then
  echo "usage: $0 [--remove] BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)

# The build's desktop entry, named after the application id; its Icon names the icon.
shopt -s nullglob
entries=("$build"/*.desktop)
if [ ${#entries[@]} -ne 1 ]; then
  echo "register-desktop: expected one desktop entry in $build (configure the build first)" >&2
  exit 1
fi
entry=${entries[0]}
icon=$(sed -n 's/^Icon=//p' "$entry")
data=${XDG_DATA_HOME:-$HOME/.local/share}
apps="$data/applications"
icons="$data/icons/hicolor"
installed="$apps/$(basename "$entry")"

refresh() {
  if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$apps" || true; fi
  if command -v gtk-update-icon-cache >/dev/null && [ -d "$icons" ]; then
    gtk-update-icon-cache -q -t -f "$icons" 2>/dev/null || true
  fi
}

if [ $remove -eq 1 ]; then
  rm -f "$installed" "$icons"/*/apps/"$icon".png "$icons"/*/apps/"$icon".svg "$icons"/*/apps/"$icon"-symbolic.svg
  refresh
  echo "Removed $installed and the icon $icon from $icons"
  exit 0
fi

program="$build/nelm"
if [ ! -x "$program" ]; then
  echo "register-desktop: no program at $program (build first)" >&2
  exit 1
fi
source_icons="$build/resources/icons/hicolor"
if [ ! -d "$source_icons" ]; then
  echo "register-desktop: no icons in $source_icons (build first)" >&2
  exit 1
fi

# Exec's quoting: the desktop entry rules ("\", "\"", "`" and "$" escaped inside double quotes,
# "%" doubled), then the key file's own escaping of backslashes.
quoted=${program//\\/\\\\}
quoted=${quoted//\"/\\\"}
quoted=${quoted//\`/\\\`}
quoted=${quoted//\$/\\\$}
quoted=${quoted//%/%%}
quoted=${quoted//\\/\\\\}
plain=${program//\\/\\\\}

mkdir -p "$apps" "$icons"
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    Exec=*) printf 'Exec="%s" %%U\nTryExec=%s\n' "$quoted" "$plain" ;;
    TryExec=*) ;;
    *) printf '%s\n' "$line" ;;
  esac
done < "$entry" > "$installed.tmp"
mv "$installed.tmp" "$installed"
(cd "$source_icons" && find . -path "*/apps/$icon.png" -o -path "*/apps/$icon.svg" -o -path "*/apps/$icon-symbolic.svg") |
  while read -r file; do
    mkdir -p "$icons/$(dirname "$file")"
    cp "$source_icons/$file" "$icons/$file"
  done
refresh
echo "Registered $installed (runs $program) and the icon $icon in $icons"
