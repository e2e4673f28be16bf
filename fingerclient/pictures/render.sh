#!/usr/bin/env bash
# Renders the pictures' PNGs from their SVG sources (rsvg-convert, Debian package librsvg2-bin).
# The PNGs are committed, so building needs none of this.
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 16 -h 16 hand.svg -o hand.png
rsvg-convert -w 16 -h 16 hand-disabled.svg -o hand-disabled.png
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" finger-client.svg -o "finger-client-$size.png"
done
