#!/usr/bin/env bash
# Renders data/icons/corvane.svg into the PNG sizes of the hicolor icon theme
# (committed, so that building needs no SVG renderer). Run it after changing
# the SVG; it needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
icons=$root/data/icons
command -v rsvg-convert >/dev/null || { echo "needs rsvg-convert: apt-get install librsvg2-bin" >&2; exit 1; }
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$icons/hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" "$icons/corvane.svg" -o "$icons/hicolor/${size}x${size}/apps/corvane.png"
done
