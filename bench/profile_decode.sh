#!/bin/sh
# Kernel-level profile of the MPEG-4 decoding benchmark: runs it under
# callgrind, counting only inside Decompress_Frame and Decompress_Flush, and
# sums the instructions by kernel family. Needs valgrind; run from the
# repository with a built benchmark:
#
#   bench/profile_decode.sh [build-dir] [stream.avi [pictures]]
#
# With an AVI stream (for example one of bench/compare_ffmpeg.sh's, in
# <build-dir>/bench-streams) its first pictures (60 by default) are decoded
# by bench/driver's kelo_decode_avi instead, delivery included, as kelo-host
# does (the host itself links FFmpeg's libraries, which valgrind cannot run).
# The raw profile stays in <build-dir>/decode.callgrind for callgrind_annotate.
set -eu
BUILD=${1:-build}
STREAM=${2:-}
PICTURES=${3:-60}
OUT="$BUILD/decode.callgrind"
if [ -n "$STREAM" ]; then
    valgrind --tool=callgrind --toggle-collect='Decompress_*' --callgrind-out-file="$OUT" \
        "$BUILD/bench/kelo_decode_avi" "$STREAM" "$PICTURES" >/dev/null 2>&1
else
    valgrind --tool=callgrind --toggle-collect='Decompress_Frame*' --toggle-collect='Decompress_Flush*' \
        --callgrind-out-file="$OUT" "$BUILD/bench/kelo_bench" \
        --benchmark_filter='DecodeAsp352x288/deliver:0' --benchmark_min_time=0.2 >/dev/null 2>&1
fi
callgrind_annotate --auto=no --inclusive=no --threshold=100 "$OUT" |
awk '/^ *[0-9,]+ \(/ && !/PROGRAM TOTALS/ {
    n = $1; gsub(",", "", n); all += n; c = "other"
    if ($0 ~ /Qpel/) c = "quarter-sample interpolation (Qpel*)"
    else if ($0 ~ /HpelFetchAvg|FetchAverage/) c = "fetch and average (HpelFetchAvg_*)"
    else if ($0 ~ /HpelFetch_[A-Za-z0-9]*_Copy|Fetch(8|16)<0/) c = "whole-sample block copies (HpelFetch_*_Copy)"
    else if ($0 ~ /HpelFetch|Fetch(8|16)<|ToShort|Block8ToShort/) c = "half-sample interpolation (HpelFetch_*)"
    else if ($0 ~ /AverageInPlace/) c = "B-VOP averaging (AverageInPlace_*)"
    else if ($0 ~ /IDCT|DctFast|InverseDct|ColumnPass/) c = "inverse DCT (IDCT_Fast, its SIMD twins)"
    else if ($0 ~ /Dequant/) c = "dequantisation (Dequant*)"
    else if ($0 ~ /G2_ReadCoefficients|G2_DecodeBlock|DecodeIntraBlock|DecodeInterBlock|RunLevelLookup|DCSize|Block_/) c = "coefficient and intra DC/AC decoding"
    else if ($0 ~ /DecodeVop_DIV3|DecodeDC_DIV3|DecodeMotion_DIV3/) c = "DivX 3 picture decoder (its coefficient loop inlined)"
    else if ($0 ~ /ReconMB|Pair16x8|PlaneBlits|Blit_/) c = "reconstruction (ReconMB*, Blit_*)"
    else if ($0 ~ /ConvertOut/) c = "delivery (ConvertOut_*)"
    else if ($0 ~ /Div4Bits|Div4Motion|MotionPredict|MotionCompensate|FetchChroma|DirectComponent|ReadComponent|ReadVector|DecodeVlc|Median/) c = "macroblock layer, vectors, MC addressing"
    else if ($0 ~ /Extend/) c = "edge extension"
    else if ($0 ~ /memset|memcpy|BlockFill/) c = "memset/memcpy"
    tot[c] += n }
    END { for (c in tot) printf "%5.1f%%  %s\n", 100 * tot[c] / all, c
          printf "(%d instructions)\n", all }' | sort -rn
