#!/usr/bin/env bash
# Makes the bundled sample: two seconds of MPEG-4 with B-VOPs in an AVI file.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "mandelbrot=size=320x240:rate=25" -frames:v 50 \
    -c:v mpeg4 -bf 2 -g 25 -qscale:v 8 -vtag XVID sample.avi
