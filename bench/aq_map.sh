#!/bin/sh
# The macroblock quantisers adaptive quantisation gives a CIF picture of three
# bands (dark, mid grey, bright, under light noise), then the same stream's
# FFmpeg decode as a check that it plays without an error.
# Usage: bench/aq_map.sh [HOST [ENCODE OPTIONS...]]   (default: --quant 6)
#   e.g. bench/aq_map.sh build/kelo-host --mode cbr --kbps 300
set -e
host=${1:-build/kelo-host}
[ $# -ge 1 ] && shift
[ $# -eq 0 ] && set -- --quant 6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -filter_complex \
    "color=c=0x101010:s=352x96:r=25:d=1[a];color=c=0x808080:s=352x96:r=25:d=1[b];color=c=0xf0f0f0:s=352x96:r=25:d=1[c];[a][b][c]vstack=3,noise=alls=6:allf=t,format=yuv420p" \
    -frames:v 10 -pix_fmt yuv420p "$work/bands.y4m"
"$host" encode "$work/bands.y4m" -o "$work/bands.m4v" --via library --aq --qp-map 0 "$@" 2>/dev/null |
    grep -v '^Initialising' 
ffmpeg -v error -i "$work/bands.m4v" -f null - && echo "FFmpeg: decoded without an error"
