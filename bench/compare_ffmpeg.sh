#!/bin/bash
# Decoding speed against FFmpeg on D1 streams (720x576) of the three kinds the
# library decodes, made with Debian's ffmpeg: libxvid Advanced Simple with
# quarter pel, four vectors and two B-VOPs; FFmpeg's mpeg4 with two B-VOPs,
# tagged XVID so that the library takes it; msmpeg4 v3, the DivX 3 format.
# For each stream it prints the user CPU time of our decoder through the
# library (`kelo-host decode FILE --via library -o /dev/null`) and of
# `ffmpeg -threads 1 -i FILE -f null -`, measured alternately, and the ratio
# (ours / FFmpeg; below 1.0 is faster than FFmpeg).
#
#   bench/compare_ffmpeg.sh [build-dir] [runs] [pictures] [sets]
#
# Sets (several may be given, comma-separated; "all" for every one):
#   noisy3  a Mandelbrot zoom under moving noise at -q:v 3 (40-50 MB a stream;
#           every block coded) - the default
#   noisy2  the same at -q:v 2 (60-70 MB)
#   zoom2   the zoom without the noise at -q:v 2 (about 17 MB; many blocks
#           without coefficients, more of the time in motion compensation)
#   zoom3   the same at -q:v 3 (about 12 MB)
#
# The streams are kept in <build-dir>/bench-streams and made again only when
# missing. Every run decodes the whole stream. The times shown are the medians
# of the runs, the ratio is the median of the runs' ratios (each run of ours
# is timed next to one of FFmpeg's, so that both see the same machine load).
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-5}
PICTURES=${3:-250}
SETS=${4:-noisy3}
[ "$SETS" = all ] && SETS=noisy3,noisy2,zoom2,zoom3
HOST="$BUILD/kelo-host"
DIR="$BUILD/bench-streams"
[ -x "$HOST" ] || { echo "no $HOST: build the project first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
mkdir -p "$DIR"

ZOOM="mandelbrot=size=720x576:rate=25"
NOISY="$ZOOM,noise=alls=12:allf=t,format=yuv420p"
CLEAN="$ZOOM,format=yuv420p"
make_stream() {  # file, source, quantiser, encoder options...
    local out="$DIR/$1.avi" source=$2 q=$3
    shift 3
    [ -s "$out" ] && return
    ffmpeg -v error -y -f lavfi -i "$source" -frames:v "$PICTURES" "$@" -q:v "$q" "$out"
}
make_set() {  # set name, source, quantiser; prints the stream names
    local name=$1 source=$2 q=$3 prefix=""
    # The first set keeps the names the streams always had here.
    [ "$name" = noisy3 ] || prefix="${name}_"
    make_stream "${prefix}xvid_asp" "$source" "$q" -c:v libxvid -bf 2 -flags +qpel+mv4
    make_stream "${prefix}mpeg4" "$source" "$q" -c:v mpeg4 -vtag XVID -bf 2
    make_stream "${prefix}msmpeg4" "$source" "$q" -c:v msmpeg4
    echo "${prefix}xvid_asp ${prefix}mpeg4 ${prefix}msmpeg4"
}

# User CPU seconds of one command (children included).
user_time() {
    local TIMEFORMAT=%U
    { time "$@" >/dev/null 2>&1; } 2>&1
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $RUNS runs"
printf "%-18s %6s %9s %9s %7s %15s\n" stream MB kelo ffmpeg ratio "ratio range"
for set in ${SETS//,/ }; do
    case $set in
    noisy3) names=$(make_set noisy3 "$NOISY" 3) ;;
    noisy2) names=$(make_set noisy2 "$NOISY" 2) ;;
    zoom2) names=$(make_set zoom2 "$CLEAN" 2) ;;
    zoom3) names=$(make_set zoom3 "$CLEAN" 3) ;;
    *) echo "unknown set $set" >&2; exit 1 ;;
    esac
    for name in $names; do
        file="$DIR/$name.avi"
        ours=() theirs=() ratios=()
        for ((i = 0; i < RUNS; i++)); do
            k=$(user_time "$HOST" decode "$file" --via library -o /dev/null)
            f=$(user_time ffmpeg -v error -threads 1 -i "$file" -f null -)
            ours+=("$k")
            theirs+=("$f")
            ratios+=("$(awk -v a="$k" -v b="$f" 'BEGIN { print a / b }')")
        done
        k=$(printf "%s\n" "${ours[@]}" | median)
        f=$(printf "%s\n" "${theirs[@]}" | median)
        r=$(printf "%s\n" "${ratios[@]}" | median)
        lo=$(printf "%s\n" "${ratios[@]}" | sort -g | head -1)
        hi=$(printf "%s\n" "${ratios[@]}" | sort -g | tail -1)
        mb=$(awk -v s="$(stat -L -c %s "$file")" 'BEGIN { printf "%.1f", s / 1e6 }')
        printf "%-18s %6s %8.2fs %8.2fs %7.2f %7.2f-%-7.2f\n" "$name" "$mb" "$k" "$f" "$r" "$lo" "$hi"
    done
done
