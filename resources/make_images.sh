#!/usr/bin/env bash
# Draws the application icon and the transport-button images (ImageMagick).
# The PNG/ICO files are committed; run this only to redraw them.
set -euo pipefail
cd "$(dirname "$0")"
bg="#2a2d34"; ring="#5fb3d9"; fg="#e8eef2"
btn() { # name, draw primitives
  convert -size 160x160 xc:none -fill "$bg" -stroke "$ring" -strokewidth 6 \
    -draw "circle 80,80 80,6" -stroke none -fill "$fg" -draw "$2" "buttons/$1.png"
}
btn start "polygon 62,45 62,115 118,80"
btn pause "rectangle 52,46 72,114 rectangle 88,46 108,114"
btn stop  "rectangle 50,50 110,110"
btn back  "rectangle 40,48 50,112 polygon 84,48 84,112 52,80 polygon 120,48 120,112 88,80"
btn skip  "polygon 40,48 40,112 72,80 polygon 76,48 76,112 108,80 rectangle 110,48 120,112"
convert -size 256x256 xc:none -fill "#1d1f24" -stroke "$ring" -strokewidth 14 \
  -draw "circle 128,128 128,14" -stroke none -fill "$fg" \
  -draw "rectangle 72,110 86,146 rectangle 98,84 112,172 rectangle 124,60 138,196 rectangle 150,92 164,164 rectangle 176,116 190,140" \
  icons/Ondeva.png
convert icons/Ondeva.png -define icon:auto-resize=256,64,48,32,16 icons/Ondeva.ico
# The desktop icon in the hicolor sizes (installed with the program).
for n in 16 22 24 32 48 64 128 256; do
  mkdir -p "desktop/icons/hicolor/${n}x${n}/apps"
  convert icons/Ondeva.png -resize "${n}x${n}" -depth 8 \
    "desktop/icons/hicolor/${n}x${n}/apps/example.ondeva_player.OndevaPlayer.png"
done
