#!/bin/bash
# Our encoder's AVI retagged without recoding (ffmpeg -c copy -tag:v TAG), as
# FFmpeg decodes it: for each tag and each set of tools, the PSNR of
# FFmpeg's decode (its defaults, no flags) against ours (kelo-host decode
# --via library, which is the encoder's reconstruction): for luma and for
# chroma, "exact" where every picture is equal, else the lowest picture's
# PSNR / the mean over the pictures that differ (how many of how many).
#
#   bench/remux_tags.sh [build-dir] [pictures]
#
# Clips: lavfi testsrc2 (on which --bframes places B-VOPs), 352x288 and
# 172x140 (not a multiple of 16), at QP 4 (--via library --quant 4 --keyint
# 300). The columns: the file as written (MP4V) in FFmpeg's defaults and
# with -idct xvid -flags +bitexact, retagged XVID in FFmpeg's defaults and
# with -flags +bitexact, retagged DX50.
set -euo pipefail
BUILD=${1:-build}
PICTURES=${2:-60}
HOST="$BUILD/kelo-host"
[ -x "$HOST" ] || { echo "no $HOST: build the project first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

# Per plane group (Y, then U and V together): "exact" where every picture is
# equal, else the lowest PSNR, the mean over the pictures that differ and
# how many of them differ.
compare() {  # theirs.y4m ours.y4m
    ffmpeg -nostdin -v error -i "$1" -i "$2" -lavfi "[0][1]psnr=stats_file=$DIR/psnr.log" -f null -
    awk '
    function say(name, low, sum, k, n) {
        if (k == 0) return name " exact"
        return sprintf("%s %.1f/%.1f dB (%d of %d)", name, low, sum / k, k, n)
    }
    {
        for (i = 1; i <= NF; i++) { split($i, kv, ":"); v[kv[1]] = kv[2] }
        n++
        y = v["psnr_y"]
        if (y != "inf") { ky++; sy += y; if (ky == 1 || y < ly) ly = y }
        c = v["psnr_u"]; if (v["psnr_v"] != "inf" && (c == "inf" || v["psnr_v"] + 0 < c + 0)) c = v["psnr_v"]
        if (c != "inf") { kc++; sc += c; if (kc == 1 || c < lc) lc = c }
    } END { print say("Y", ly, sy, ky, n) ", " say("UV", lc, sc, kc, n) }' "$DIR/psnr.log"
}

echo "| size | tools | MP4V (as written) | MP4V, -idct xvid -flags +bitexact | XVID | XVID, -flags +bitexact | DX50 |"
echo "|---|---|---|---|---|---|---|"
for size in 352x288 172x140; do
    clip="$DIR/clip_$size.y4m"
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=$size:r=25" -pix_fmt yuv420p -frames:v "$PICTURES" "$clip"
    for tools in "" "--bframes" "--qpel" "--bframes --qpel --4mv" "--mpeg-quant"; do
        avi="$DIR/k.avi"
        # shellcheck disable=SC2086
        "$HOST" encode "$clip" -o "$avi" --via library --quant 4 --keyint 300 $tools -q 2>/dev/null
        "$HOST" decode "$avi" --via library -o "$DIR/ours.y4m" -q 2>/dev/null
        row="| $size | ${tools:-defaults} "
        for column in MP4V "MP4V -idct xvid -flags +bitexact" XVID "XVID -flags +bitexact" DX50; do
            read -r tag flags <<<"$column"
            ffmpeg -nostdin -v error -y -i "$avi" -c copy -tag:v "$tag" "$DIR/t.avi"
            # shellcheck disable=SC2086
            ffmpeg -nostdin -v error -y $flags -i "$DIR/t.avi" -f yuv4mpegpipe "$DIR/theirs.y4m"
            row+="| $(compare "$DIR/theirs.y4m" "$DIR/ours.y4m") "
        done
        echo "$row|"
    done
done
