#!/usr/bin/env bash
# Renders the hand-drawn SVG pictures to the PNGs committed beside them (needs rsvg-convert, package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" ident-server.svg -o "ident-server-$size.png"
done
for name in active about about-disabled; do
    rsvg-convert -w 16 -h 16 "$name.svg" -o "$name.png"
done
rsvg-convert -w 32 -h 32 about-box.svg -o about-box.png
