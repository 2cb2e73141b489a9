#!/bin/bash
# FFmpeg's interlaced MPEG-4 streams against our decode, by FFmpeg's decode
# threads: for each stream (lavfi testsrc2 at 352x288 under light noise,
# FFmpeg's mpeg4 with -top 1 and the flags below), the pictures of
# `ffmpeg -idct int -flags +bitexact` with its default threads and with
# -threads 1 that differ from our `kelo-host decode --via library --idct
# reference`, and the lowest PSNR-Y among them.
#
#   bench/interlaced_threads.sh [build-dir] [pictures]
set -euo pipefail
BUILD=${1:-build}
PICTURES=${2:-60}
HOST="$BUILD/kelo-host"
[ -x "$HOST" ] || { echo "no $HOST: build the project first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

# "equal", or how many pictures differ and the lowest PSNR-Y among them.
differ() {  # theirs.y4m ours.y4m
    ffmpeg -nostdin -v error -i "$1" -i "$2" -lavfi "[0][1]psnr=stats_file=$DIR/psnr.log" -f null -
    awk '{ for (i = 1; i <= NF; i++) { split($i, kv, ":"); v[kv[1]] = kv[2] }
           n++; if (v["psnr_y"] != "inf" || v["psnr_u"] != "inf" || v["psnr_v"] != "inf") {
               k++; if (v["psnr_y"] != "inf" && (low == "" || v["psnr_y"] < low)) low = v["psnr_y"] } }
         END { if (k == 0) print "equal"; else printf "%d of %d differ, Y down to %.1f dB\n", k, n, low }' \
        "$DIR/psnr.log"
}

echo "| FFmpeg's flags | default threads ($(nproc) cores) | -threads 1 |"
echo "|---|---|---|"
for flags in "+ildct+ilme -bf 2" "+ildct+ilme+qpel -bf 2" "+ildct+ilme+mv4 -bf 1" "+ildct+ilme -bf 0" "+ildct -bf 2"; do
    read -r f bf n <<<"$flags"
    # shellcheck disable=SC2086
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=352x288:r=25" -vf "noise=alls=4:allf=t" \
        -frames:v "$PICTURES" -c:v mpeg4 -q:v 4 -flags "$f" $bf $n -top 1 "$DIR/il.m4v"
    "$HOST" decode "$DIR/il.m4v" --via library --idct reference -o "$DIR/ours.y4m" -q 2>/dev/null
    ffmpeg -nostdin -v error -y -idct int -flags +bitexact -i "$DIR/il.m4v" -f yuv4mpegpipe "$DIR/t.y4m"
    ffmpeg -nostdin -v error -y -idct int -flags +bitexact -threads 1 -i "$DIR/il.m4v" -f yuv4mpegpipe "$DIR/s.y4m"
    echo "| -flags $f $bf $n | $(differ "$DIR/t.y4m" "$DIR/ours.y4m") | $(differ "$DIR/s.y4m" "$DIR/ours.y4m") |"
done
