#!/bin/bash
# Decoding speed against FFmpeg on high-rate D1 streams: makes three AVI
# streams with Debian's ffmpeg (libxvid Advanced Simple with quarter pel, four
# vectors and B-VOPs; FFmpeg's mpeg4 with B-VOPs, tagged XVID so that the
# library takes it; msmpeg4 v3, the DivX 3 format), then for each prints the
# user CPU time of our decoder through the library against
# `ffmpeg -threads 1`, measured alternately, and the ratio
# (ours / FFmpeg; below 1.0 is faster than FFmpeg).
#
#   bench/compare_ffmpeg.sh [build-dir] [runs] [pictures]
#
# The streams are kept in <build-dir>/bench-streams and made again only when
# missing. Every run decodes the whole stream; the median of the runs is shown.
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-5}
PICTURES=${3:-250}
HOST="$BUILD/kelo-host"
DIR="$BUILD/bench-streams"
[ -x "$HOST" ] || { echo "no $HOST: build the project first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
mkdir -p "$DIR"

SOURCE="mandelbrot=size=720x576:rate=25,noise=alls=12:allf=t,format=yuv420p"
make_stream() {  # name, encoder options...
    local out="$DIR/$1.avi"
    shift
    [ -s "$out" ] && return
    ffmpeg -v error -y -f lavfi -i "$SOURCE" -frames:v "$PICTURES" "$@" "$out"
}
make_stream xvid_asp -c:v libxvid -q:v 3 -bf 2 -flags +qpel+mv4
make_stream mpeg4 -c:v mpeg4 -vtag XVID -q:v 3 -bf 2
make_stream msmpeg4 -c:v msmpeg4 -q:v 3

# User CPU seconds of one command (children included).
user_time() {
    local TIMEFORMAT=%U
    { time "$@" >/dev/null 2>&1; } 2>&1
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf "%-10s %9s %9s %7s\n" stream kelo ffmpeg ratio
for name in xvid_asp mpeg4 msmpeg4; do
    file="$DIR/$name.avi"
    ours=() theirs=()
    for ((i = 0; i < RUNS; i++)); do
        ours+=("$(user_time "$HOST" decode "$file" --via library -o /dev/null)")
        theirs+=("$(user_time ffmpeg -v error -threads 1 -i "$file" -f null -)")
    done
    k=$(printf "%s\n" "${ours[@]}" | median)
    f=$(printf "%s\n" "${theirs[@]}" | median)
    printf "%-10s %8.2fs %8.2fs %7.2f\n" "$name" "$k" "$f" "$(awk -v a="$k" -v b="$f" 'BEGIN { print a / b }')"
done
