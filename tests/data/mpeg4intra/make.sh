#!/bin/sh
# Makes the intra-VOP fixtures of the block-layer tests: short all-intra
# MPEG-4 Visual elementary streams (<case>.m4v) and FFmpeg's own decode of
# them with its integer IDCT, as per-frame Adler-32 checksums of the yuv420p
# pictures (<case>.crc, ffmpeg's framecrc output). Run from this directory;
# needs ffmpeg. The tests need neither.
set -eu

SRC="testsrc2=size=96x64:rate=25"
INTRA=8,9,10,11,12,13,14,15,9,10,11,12,13,14,15,16,10,11,12,13,14,15,16,17,11,12,13,14,15,16,17,18,12,13,14,15,16,17,18,19,13,14,15,16,17,18,19,20,14,15,16,17,18,19,20,21,15,16,17,18,19,20,21,22

make_case() {
    name=$1; src=$2; shift 2
    ffmpeg -hide_banner -loglevel error -f lavfi -i "$src" -frames:v 2 -c:v mpeg4 -g 1 -threads 1 "$@" \
        -f m4v -y "$name.m4v"
    ffmpeg -hide_banner -loglevel error -idct int -flags +bitexact -i "$name.m4v" -f framecrc - > "$name.crc"
}

# Fields of two moving pictures woven into one, so that field DCT pays.
WOVEN="testsrc2=size=96x64:rate=2,tinterlace=interleave_top"

make_case fine_aic    "$SRC" -qscale:v 2 -flags +aic+bitexact     # low quantiser: large levels, escapes
make_case coarse      "$SRC" -qscale:v 31 -flags +bitexact        # no AC prediction
make_case mpeg_matrix "$SRC" -qscale:v 4 -mpeg_quant 1 -intra_matrix "$INTRA" -flags +aic+bitexact
make_case field_dct   "$WOVEN" -qscale:v 5 -flags +aic+ildct+bitexact -alternate_scan 1
make_case masked      "$SRC" -b:v 150k -flags +aic+bitexact -lumi_mask 0.4 -scplx_mask 0.6   # dquant
