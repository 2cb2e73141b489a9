#!/bin/bash
# Peak resident memory of a decode against the length of its input: the same
# pictures at SHORT and at LONG pictures (the short stream copied over and
# over), from a file and from a pipe, through the Haiku plugin (the default
# path), the BeOS add-on and the library, with FFmpeg's decoder beside them.
# A decode that keeps only the chunks its decoder holds peaks at about the
# same size for both lengths.
#
#   bench/decode_memory.sh [build-dir] [short] [long] [size]
#
# The stream is 4:2:0 noise (a grey picture under strong moving noise, every
# block coded) at SIZE (default 640x360), FFmpeg's mpeg4 at -q:v 6 with one
# B-VOP, tagged XVID so that the add-ons take it: about 180 KB a picture. The
# streams are kept in <build-dir>/bench-streams and made again only when
# missing. The peak is GNU time's maximum resident set size (%M) of the one
# process, kelo-host or ffmpeg (the pipe's writer is not counted). HOST=path
# measures another kelo-host (its add-ons next to it), for a build of an
# older commit.
set -euo pipefail
BUILD=${1:-build}
SHORT=${2:-400}
LONG=${3:-1600}
SIZE=${4:-640x360}
HOST=${HOST:-$BUILD/kelo-host}
DIR="$BUILD/bench-streams"
[ -x "$HOST" ] || { echo "no $HOST: build the project first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
[ $((LONG % SHORT)) -eq 0 ] || { echo "LONG must be a multiple of SHORT" >&2; exit 1; }
mkdir -p "$DIR"

short="$DIR/memory_${SIZE}_$SHORT.avi"
long="$DIR/memory_${SIZE}_$LONG.avi"
if [ ! -s "$short" ]; then
    ffmpeg -nostdin -v error -f lavfi -i "color=gray:s=$SIZE:r=25,noise=alls=60:allf=t" -frames:v "$SHORT" \
        -c:v mpeg4 -q:v 6 -bf 1 -vtag XVID -y "$short"
fi
[ -s "$long" ] || ffmpeg -nostdin -v error -stream_loop $((LONG / SHORT - 1)) -i "$short" -c copy -y "$long"

# The peak of one decode in KiB: way (haiku, beos, library or ffmpeg), input
# (file or pipe), the stream.
peak() {
    local way=$1 input=$2 file=$3 command
    local source=$file
    [ "$input" = pipe ] && source=-
    case $way in
    haiku) command=("$HOST" decode "$source" -o /dev/null) ;;
    beos) command=("$HOST" decode "$source" --api beos -o /dev/null) ;;
    library) command=("$HOST" decode "$source" --via library -o /dev/null) ;;
    ffmpeg) command=(ffmpeg -nostdin -v error -threads 1 -i "$source" -f null -) ;;
    esac
    local report
    report=$(mktemp)
    if [ "$input" = pipe ]; then
        cat "$file" | /usr/bin/time -f %M -o "$report" "${command[@]}" > /dev/null 2>&1 || true
    else
        /usr/bin/time -f %M -o "$report" "${command[@]}" > /dev/null 2>&1 || true
    fi
    tail -1 "$report"
    rm -f "$report"
}

echo "$(du -m "$short" | cut -f1) MB at $SHORT pictures, $(du -m "$long" | cut -f1) MB at $LONG ($SIZE); $HOST"
printf '| way | input | %s pictures (MB) | %s pictures (MB) | growth (MB) |\n' "$SHORT" "$LONG"
echo "|---|---|---|---|---|"
for way in haiku beos library ffmpeg; do
    for input in file pipe; do
        a=$(peak "$way" "$input" "$short")
        b=$(peak "$way" "$input" "$long")
        awk -v w="$way" -v i="$input" -v a="$a" -v b="$b" \
            'BEGIN { printf "| %s | %s | %.1f | %.1f | %+.1f |\n", w, i, a / 1024, b / 1024, (b - a) / 1024 }'
    done
done
