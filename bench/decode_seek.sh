#!/bin/bash
# The time of a seek near the end of a long file against a full decode, on
# every path of kelo-host and in FFmpeg: each seek point decodes 3 pictures
# (--seek N --frames 3), beside the first 3 pictures (--frames 3: the cost of
# starting) and the full decode; all into /dev/null.
#
#   bench/decode_seek.sh [build-dir] [pictures] [span] [size] [runs]
#
# The stream is PICTURES (default 3000) of testsrc2 at SIZE (default
# 720x576, 25 per second), FFmpeg's mpeg4 at -q:v 4 with two B-VOPs and an
# I-VOP every SPAN pictures at most (-g, default 250; open GOPs), tagged XVID
# so that the add-ons take it; it is kept in <build-dir>/bench-streams and
# made again only when missing. The seek points lie between the last two
# I-VOPs, from the first's own picture to the picture before the second: each
# seek starts at the first, so its time grows with the distance from it.
# Each figure is the least over RUNS (default 5) of the processor time (user
# + system, GNU time) of the one process: on a loaded machine, the run the
# others' load disturbed least. The count beside it is the one the host's
# summary gives: the places from the seek point on (the chunks read, in
# builds before the summary counted places). FFmpeg seeks with -ss before -i
# (to the key frame before, then decodes to the picture, as it does by
# default). HOST=path measures another build of kelo-host (its add-ons next
# to it). FLAGS=+ildct+ilme makes the stream interlaced (FFmpeg's -flags),
# and WAYS="library haiku" measures only those ways. CONTAINER=mkv or mp4
# writes that container instead of an AVI (FFmpeg then keeps the layer
# header in its configuration). ENCODER=xvid makes the stream with libxvid's
# own encoder (<build-dir>/tests/kelo_xvid_encode: interlaced where FLAGS
# holds +ildct, quantiser 4, no group_of_vop header, a layer header of fixed
# rate with every I-VOP) and copies it into the container (an AVI tagged
# XVID).
set -euo pipefail
BUILD=${1:-build}
PICTURES=${2:-3000}
SPAN=${3:-250}
SIZE=${4:-720x576}
RUNS=${5:-5}
HOST=${HOST:-$BUILD/kelo-host}
FLAGS=${FLAGS:-}
WAYS=${WAYS:-haiku beos library ffmpeg}
CONTAINER=${CONTAINER:-avi}
ENCODER=${ENCODER:-mpeg4}
DIR="$BUILD/bench-streams"
[ -x "$HOST" ] || { echo "no $HOST: build the project first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
mkdir -p "$DIR"

file="$DIR/seek_${SIZE}_${PICTURES}_g$SPAN${FLAGS//+/_}${ENCODER/mpeg4/}.$CONTAINER"
tag=()
[ "$CONTAINER" = avi ] && tag=(-vtag XVID)
if [ ! -s "$file" ] && [ "$ENCODER" = xvid ]; then
    interlaced=0
    [[ "$FLAGS" == *ildct* ]] && interlaced=1
    ffmpeg -nostdin -v error -f lavfi -i "testsrc2=s=$SIZE:r=25" -frames:v "$PICTURES" -f yuv4mpegpipe - |
        "$BUILD/tests/kelo_xvid_encode" - "$file.m4v" 2 "$SPAN" 4 "$interlaced"
    ffmpeg -nostdin -v error -i "$file.m4v" -c copy "${tag[@]}" -y "$file"
    rm -f "$file.m4v"
elif [ ! -s "$file" ]; then
    ffmpeg -nostdin -v error -f lavfi -i "testsrc2=s=$SIZE:r=25" -frames:v "$PICTURES" -c:v mpeg4 -q:v 4 -bf 2 \
        -g "$SPAN" -sc_threshold 1000000000 ${FLAGS:+-flags $FLAGS} "${tag[@]}" -y "$file"
fi
# The pictures of the last two I-VOPs, by FFmpeg's decode (display order).
read -r before last < <(ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 "$file" |
    awk '/^I/ { before = last; last = NR - 1 } END { print before, last }')
points=(0 "$before" $(((before + last) / 2)) $((last - 1)))

# One run: its processor time in seconds, and the count of the host's
# summary ("-" for FFmpeg). way: haiku, beos, library or ffmpeg; seek: the
# picture (0: the first three), or "all" for the full decode.
run() {
    local way=$1 seek=$2 report log
    local -a command options=()
    report=$(mktemp)
    log=$(mktemp)
    [ "$seek" = all ] || options=(--seek "$seek" --frames 3)
    [ "$seek" = 0 ] && options=(--frames 3)
    case $way in
    haiku) command=("$HOST" decode "$file" -q --pp 0 "${options[@]}" -o /dev/null) ;;
    beos) command=("$HOST" decode "$file" -q --pp 0 --api beos "${options[@]}" -o /dev/null) ;;
    library) command=("$HOST" decode "$file" -q --via library "${options[@]}" -o /dev/null) ;;
    ffmpeg)
        if [ "$seek" = all ]; then
            command=(ffmpeg -nostdin -v error -threads 1 -i "$file" -f null -)
        else
            command=(ffmpeg -nostdin -v error -threads 1 -ss "$(awk -v n="$seek" 'BEGIN { printf "%.2f", n / 25 }')" \
                -i "$file" -frames:v 3 -f null -)
        fi
        ;;
    esac
    /usr/bin/time -f '%U %S' -o "$report" "${command[@]}" >/dev/null 2>"$log" || true
    local counted
    counted=$(sed -n 's/.* pictures\{0,1\} from \([0-9]*\) \(chunks\{0,1\}\|places\{0,1\}\) .*/\1 \2/p' "$log" |
        tail -1 | sed 's/ chunk$/ chunks/; s/ place$/ places/')
    awk -v c="${counted:--}" 'END { printf "%.2f %s\n", $1 + $2, c }' "$report"
    rm -f "$report" "$log"
}

# The least of RUNS runs: "seconds count what" (what: chunks or places).
least() {
    local i
    for ((i = 0; i < RUNS; i++)); do run "$1" "$2"; done | sort -n | head -1
}

echo "$file ($(du -m "$file" | cut -f1) MB, $PICTURES pictures, -g $SPAN${FLAGS:+, -flags $FLAGS}); $HOST; least of $RUNS"
header="| way | full decode |"
rule="|---|---|"
for p in "${points[@]}"; do
    if [ "$p" = 0 ]; then header+=" --frames 3 |"; else header+=" --seek $p |"; fi
    rule+="---|"
done
echo "$header"
echo "$rule"
for way in $WAYS; do
    read -r seconds counted < <(least "$way" all)
    line="| $way | $seconds s ($counted) |"
    for p in "${points[@]}"; do
        read -r seconds counted < <(least "$way" "$p")
        line+=" $seconds s ($counted) |"
    done
    echo "${line//(-)/}"
done
