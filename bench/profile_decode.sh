#!/bin/sh
# Kernel-level profile of the MPEG-4 decoding benchmark: runs it under
# callgrind, counting only inside Decompress_Frame and Decompress_Flush, and
# sums the instructions by kernel family. Needs valgrind; run from the
# repository with a built benchmark:  bench/profile_decode.sh [build-dir]
# The raw profile stays in <build-dir>/decode.callgrind for callgrind_annotate.
set -eu
BUILD=${1:-build}
OUT="$BUILD/decode.callgrind"
valgrind --tool=callgrind --toggle-collect='Decompress_Frame*' --toggle-collect='Decompress_Flush*' \
    --callgrind-out-file="$OUT" "$BUILD/bench/kelo_bench" \
    --benchmark_filter='DecodeAsp352x288/deliver:0' --benchmark_min_time=0.2 >/dev/null 2>&1
callgrind_annotate --auto=no --inclusive=no --threshold=100 "$OUT" |
awk '/^ *[0-9,]+ \(/ && !/PROGRAM TOTALS/ {
    n = $1; gsub(",", "", n); all += n; c = "other"
    if ($0 ~ /Qpel/) c = "quarter-sample interpolation (Qpel*)"
    else if ($0 ~ /HpelFetch_[A-Za-z0-9]*_Copy/) c = "whole-sample block copies (HpelFetch_*_Copy)"
    else if ($0 ~ /HpelFetch/) c = "half-sample interpolation (HpelFetch_*)"
    else if ($0 ~ /AverageInPlace/) c = "B-VOP averaging (AverageInPlace_*)"
    else if ($0 ~ /IDCT|DctFast|InverseDct/) c = "inverse DCT (IDCT_Fast, its SIMD twins)"
    else if ($0 ~ /Dequant/) c = "dequantisation (Dequant*)"
    else if ($0 ~ /G2_ReadCoefficients|G2_DecodeBlock|DCSize|Block_/) c = "coefficient and intra DC/AC decoding"
    else if ($0 ~ /ReconMB|Pair16x8|PlaneBlits/) c = "reconstruction (ReconMB*)"
    else if ($0 ~ /Div4Bits|Div4Motion|MotionPredict|MotionCompensate|DecodeVlc/) c = "macroblock layer, vectors, MC addressing"
    else if ($0 ~ /Extend/) c = "edge extension"
    else if ($0 ~ /memset|memcpy|BlockFill/) c = "memset/memcpy"
    tot[c] += n }
    END { for (c in tot) printf "%5.1f%%  %s\n", 100 * tot[c] / all, c
          printf "(%d instructions)\n", all }' | sort -rn
