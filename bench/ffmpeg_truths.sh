#!/bin/bash
# What FFmpeg's decode shows of streams against ours, for the README's
# recipes. Two tables:
#
# 1. Our encoder's AVI retagged without recoding (ffmpeg -c copy -tag:v TAG):
#    lavfi testsrc2 (on which --bframes places B-VOPs), 352x288 and 172x140
#    (not a multiple of 16), at QP 4 (--via library --quant 4 --keyint 300)
#    with the tools of each row, decoded by FFmpeg against our decode
#    (kelo-host decode --via library, the encoder's reconstruction). The
#    columns: the file as written (MP4V) in FFmpeg's defaults and with
#    -idct xvid -flags +bitexact, retagged XVID in FFmpeg's defaults and with
#    -flags +bitexact, retagged DX50. The README's ranges for these come
#    from bench/readme_ranges.py, over more contents, sizes and QPs.
# 2. FFmpeg's interlaced streams (testsrc2 at 352x288 under light noise,
#    mpeg4 -q:v 4 -top 1 and the flags of each row): `ffmpeg -idct int
#    -flags +bitexact` with its default threads and with -threads 1 against
#    our `kelo-host decode --via library --idct reference`.
#
# Each cell gives, for luma and for chroma, "exact" where every picture is
# equal, else the lowest picture's PSNR / the mean over the pictures that
# differ (how many of how many).
#
#   bench/ffmpeg_truths.sh [build-dir] [pictures]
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

echo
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
    echo "| -flags $f $bf $n | $(compare "$DIR/t.y4m" "$DIR/ours.y4m") | $(compare "$DIR/s.y4m" "$DIR/ours.y4m") |"
done
