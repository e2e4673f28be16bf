#!/usr/bin/env bash
# Renders the hand-drawn SVG pictures to the PNGs committed beside them (needs rsvg-convert, package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" ident-server.svg -o "ident-server-$size.png"
done
# The Active button's lamp, lit and dark, at each scale a window is drawn at.
for state in on off; do
    for size in 16 32 48; do
        rsvg-convert -w "$size" -h "$size" "active-$state.svg" -o "active-$state-$size.png"
    done
done
for name in about about-disabled; do
    rsvg-convert -w 16 -h 16 "$name.svg" -o "$name.png"
done
rsvg-convert -w 32 -h 32 about-box.svg -o about-box.png
