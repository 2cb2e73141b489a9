#!/bin/bash
# Encoding speed against libxvid (through Debian's ffmpeg): two CIF clips
# made with lavfi (a zoom into a fractal, which keeps the searches busy with
# real texture, and a pan over a test card), each encoded at quantiser 4 with
# B-VOPs, quarter pel and four vectors, and with the default tools (half pel,
# four vectors, P-VOPs only), by
#
#   kelo-host encode CLIP -o OUT.m4v --via library --quant 4 [--bframes --qpel] --4mv
#   ffmpeg -i CLIP -c:v libxvid -threads 1 -q:v 4 [-bf 2 -flags +qpel+mv4 | -bf 0 -flags +mv4]
#
# The user CPU time of each (children included) is measured alternately, the
# median of the runs shown, and the ratio ours / libxvid's (below 1.0 is
# faster than libxvid). With a second build directory its kelo-host runs in
# the same alternation and the last column is this build / that one.
#
#   bench/compare_encode.sh [build-dir] [runs] [pictures] [baseline-build-dir]
#
# The clips are kept in <build-dir>/bench-streams and made again only when
# missing.
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-5}
PICTURES=${3:-250}
BASE=${4:-}
HOST="$BUILD/kelo-host"
DIR="$BUILD/bench-streams"
[ -x "$HOST" ] || { echo "no $HOST: build the project first" >&2; exit 1; }
[ -z "$BASE" ] || [ -x "$BASE/kelo-host" ] || { echo "no $BASE/kelo-host" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
mkdir -p "$DIR"

make_clip() {  # name, lavfi source, filters
    local out="$DIR/enc_$1_$PICTURES.y4m"
    [ -s "$out" ] && return
    ffmpeg -nostdin -v error -y -f lavfi -i "$2" -vf "$3,format=yuv420p" -frames:v "$PICTURES" "$out"
}
make_clip zoom "mandelbrot=s=352x288:r=25:maxiter=256:end_scale=0.05" null
make_clip pan "testsrc2=s=704x576:r=25" "scroll=h=0.0025:v=0.0012,crop=352:288:0:0"

# User CPU seconds of one command (children included).
user_time() {
    local TIMEFORMAT=%U
    { time "$@" >/dev/null 2>&1; } 2>&1
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf "%-6s %-14s %8s %8s %7s" clip tools kelo libxvid ratio
[ -z "$BASE" ] || printf " %9s %7s" baseline "vs base"
printf "\n"
for clip in zoom pan; do
    file="$DIR/enc_${clip}_$PICTURES.y4m"
    for tools in "B+qpel+4mv" "default"; do
        if [ "$tools" = default ]; then
            ours=(--4mv) theirs=(-bf 0 -flags +mv4)
        else
            ours=(--bframes --qpel --4mv) theirs=(-bf 2 -flags +qpel+mv4)
        fi
        k=() x=() b=()
        for ((i = 0; i < RUNS; i++)); do
            k+=("$(user_time "$HOST" encode "$file" -o "$DIR/enc_out.m4v" --via library --quant 4 "${ours[@]}")")
            x+=("$(user_time ffmpeg -nostdin -v error -y -i "$file" -c:v libxvid -threads 1 -q:v 4 "${theirs[@]}" \
                "$DIR/enc_out.avi")")
            [ -z "$BASE" ] ||
                b+=("$(user_time "$BASE/kelo-host" encode "$file" -o "$DIR/enc_out.m4v" --via library --quant 4 \
                    "${ours[@]}")")
        done
        km=$(printf "%s\n" "${k[@]}" | median)
        xm=$(printf "%s\n" "${x[@]}" | median)
        printf "%-6s %-14s %7.2fs %7.2fs %7s" "$clip" "$tools" "$km" "$xm" "$(ratio "$km" "$xm")"
        if [ -n "$BASE" ]; then
            bm=$(printf "%s\n" "${b[@]}" | median)
            printf " %8.2fs %7s" "$bm" "$(ratio "$km" "$bm")"
        fi
        printf "\n"
    done
done
rm -f "$DIR/enc_out.m4v" "$DIR/enc_out.avi"
