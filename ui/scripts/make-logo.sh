#!/usr/bin/env bash
# Draws the maker's white logo (two waves inside a ring, over the wordmark) on a transparent
# canvas. Needs ImageMagick and the DejaVu fonts from Debian. Output: static/logo.png
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
out="$here/static/logo.png"
font="${LOGO_FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf}"

# One full sine period across the ring, as short round-capped segments (ImageMagick fills the
# chord of a stroked curve, so no bezier paths here).
wave() { # $1 = baseline y
  awk -v y0="$1" 'BEGIN {
    pi = atan2(0, -1); px = 208; py = y0;
    for (i = 1; i <= 48; i++) {
      x = 208 + 76 * i / 48; y = y0 - 10 * sin(2 * pi * i / 48);
      printf "line %.2f,%.2f %.2f,%.2f ", px, py, x, y; px = x; py = y;
    }
  }'
}

echo "drawing $out"
convert -size 492x244 xc:none \
  -fill none -stroke white -strokewidth 9 \
  -draw "circle 246,77 246,23" \
  -strokewidth 7 -draw "stroke-linecap round $(wave 68) $(wave 88)" \
  -stroke none -fill white -font "$font" -pointsize 62 -kerning 16 \
  -gravity south -annotate +8+22 'ORVELLIA' \
  -define png:color-type=6 -define png:bit-depth=8 \
  "PNG32:$out"
identify "$out"
