#!/bin/sh
# Regenerates idct_int.bin: coefficient blocks that reach every sparse path
# of the integer inverse DCT, with FFmpeg's output for them. The blocks travel
# as a baseline greyscale JPEG with quantiser 1, so FFmpeg's JPEG decoder
# (integer IDCT selected) returns clamp(IDCT(block)).
set -e
export PYTHONDONTWRITEBYTECODE=1
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 gen.py blocks "$tmp/blocks.jpg" "$tmp/blocks.txt"
ffmpeg -v error -y -idct int -flags +bitexact -i "$tmp/blocks.jpg" -f rawvideo -pix_fmt gray "$tmp/decoded.gray"
python3 gen.py pack "$tmp/blocks.txt" "$tmp/decoded.gray" idct_int.bin
