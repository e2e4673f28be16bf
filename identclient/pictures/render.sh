#!/usr/bin/env bash
# Renders the hand-drawn SVG pictures to the PNGs committed beside them (needs rsvg-convert, package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" ident-client.svg -o "ident-client-$size.png"
done
for name in query query-disabled about about-disabled; do
    rsvg-convert -w 16 -h 16 "$name.svg" -o "$name.png"
done
rsvg-convert -w 25 -h 25 about-box.svg -o about-box.png
rsvg-convert -w 51 -h 51 decoration.svg -o decoration.png
rsvg-convert -w 51 -h 51 decoration-dark.svg -o decoration-dark.png
