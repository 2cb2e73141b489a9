#!/bin/sh
# Kernel-level profile of the MPEG-4 encoding benchmark: runs it under
# callgrind, counting only inside Compress_Frame, and sums the instructions by
# kernel family. Needs valgrind; run from the repository with a built
# benchmark:  bench/profile_encode.sh [build-dir] [benchmark-filter]
# (default Encode352x288/bframes:1; EncodeQpelTools352x288 profiles B-VOPs
# with quarter pel and four vectors, EncodeDefaultTools352x288 the default).
# The raw profile stays in <build-dir>/encode.callgrind for callgrind_annotate.
set -eu
BUILD=${1:-build}
FILTER=${2:-Encode352x288/bframes:1}
OUT="$BUILD/encode.callgrind"
valgrind --tool=callgrind --toggle-collect='Compress_Frame*' \
    --callgrind-out-file="$OUT" "$BUILD/bench/kelo_bench" \
    --benchmark_filter="$FILTER" --benchmark_min_time=0.2 >/dev/null 2>&1
callgrind_annotate --auto=no --inclusive=no --threshold=100 "$OUT" |
awk '/^ *[0-9,]+ \(/ && !/PROGRAM TOTALS/ {
    n = $1; gsub(",", "", n); all += n; c = "other"
    if ($0 ~ /Qpel|Lowpass/) c = "quarter-sample interpolation (Qpel*, Lowpass*)"
    else if ($0 ~ /HpelFetch|AverageInPlace|MotionCompensate|FetchChroma/) c = "prediction fetch and averaging"
    else if ($0 ~ /FDCT|Fdct|fdct|ForwardDCT/) c = "forward DCT (FDCT_AAN)"
    else if ($0 ~ /IDCT|DctFast|j_rev_dct/) c = "inverse DCT (IDCT_Fast)"
    else if ($0 ~ /Dequant/) c = "dequantisation (Dequant*)"
    else if ($0 ~ /Quant/) c = "quantisation (Quant*)"
    else if ($0 ~ /BlockBits|MacroBlockBits|PutMV|BitStream|PutDCDiff|PutCoeffs|ACPred|PredictIntraDC|Write/) c = "bit writers and intra DC/AC prediction"
    else if ($0 ~ /ReconMB|Pair16x8|PlaneBlits/) c = "reconstruction (ReconMB*)"
    else if ($0 ~ /Block8Residual|Block8ToShort|Block8Clamp|Block8Is/) c = "residual and block utilities"
    else if ($0 ~ /ConvertIn|PlanarCopy|Scale/) c = "input import (ConvertIn*)"
    else if ($0 ~ /BlockDeviation/) c = "macroblock measurement (BlockDeviation16)"
    else if ($0 ~ /Extend/) c = "edge extension"
    else if ($0 ~ /SAD/) c = "block compare (BlockSAD*)"
    else if ($0 ~ /MotionB|CheckMv/) c = "B-VOP search"
    else if ($0 ~ /Refine|HalfPelRing|HorizontalPass/) c = "sub-pel rings"
    else if ($0 ~ /FindMotion|Motion\.|MotionSquare|RunRing|PredictMV8|SquaredSearch|Motion_/) c = "P-VOP search"
    else if ($0 ~ /Compress_|VopModeDecision|Encoder/) c = "frame road and VOP coder"
    else if ($0 ~ /memset|memcpy|BlockFill/) c = "memset/memcpy"
    tot[c] += n }
    END { for (c in tot) printf "%5.1f%%  %s\n", 100 * tot[c] / all, c
          printf "(%d instructions)\n", all }' | sort -rn
