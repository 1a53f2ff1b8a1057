#!/usr/bin/env bash
# Lays out one extractor release for an update host, signed with the maker's key:
#   OUT/extractor/stable/manifest.json       the manifest listing the binary
#   OUT/extractor/stable/manifest.json.sig   its detached signature
#   OUT/extractor/stable/VERSION/yt-dlp      the binary itself
# Serve OUT at the update host's root (the mirror serves it below /extractor-dist).
# usage: tools/publish-extractor.sh KEY_FILE BINARY VERSION BASE_URL OUT [extra manifest options]
#   BASE_URL is the host's address, e.g. https://updates.example.org; extra options go to
#   `nelm-manifest manifest` (e.g. --floor 2026.06.01 --url https://mirror.example.org/...).
# NELM_MANIFEST_TOOL names the nelm-manifest binary (default: build/tools/manifest/nelm-manifest).
set -euo pipefail
if [ $# -lt 5 ]; then
  sed -n '2,11p' "$0" >&2
  exit 2
fi
key=$1 binary=$2 version=$3 base=${4%/} out=$5
shift 5
tool=${NELM_MANIFEST_TOOL:-$(dirname "$0")/../build/tools/manifest/nelm-manifest}

release="$out/extractor/stable/$version"
mkdir -p "$release"
cp "$binary" "$release/yt-dlp"
"$tool" manifest --binary "$release/yt-dlp" --version "$version" \
  --url "$base/extractor/stable/$version/yt-dlp" "$@" > "$out/extractor/stable/manifest.json"
"$tool" sign "$key" "$out/extractor/stable/manifest.json"
echo "published $version in $out/extractor/stable"
