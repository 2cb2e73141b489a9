#!/bin/bash
# FFmpeg's B-VOP streams with video packets (mpeg4 -ps) against FFmpeg's
# decode, for each build named. The streams: interlaced ones (field motion,
# -bf 1 to 3, top field first and not, quarter pel, MPEG quantisation, four
# vectors) at 25, 30000/1001, 24 and 10 pictures/s, and four-vector ones,
# progressive and interlaced, at 25; at 176x144, 352x288 and 200x120 (not a
# multiple of 16); raw (.m4v) and in AVI. Every stream has its key frames in
# its first second or only one, so its GOV headers' time codes all read
# 0:0:0: what later time codes do to the VOP times is measured elsewhere.
#
# A row per stream, a column per build: "exact" where every picture of
# `kelo-host decode --via library --idct reference` equals
# `ffmpeg -threads 1 -idct int -flags +bitexact`, else how many differ and
# the lowest luma PSNR. The last row counts the exact streams.
#
#   bench/packet_sweep.sh BUILD-DIR [BUILD-DIR...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: bench/packet_sweep.sh BUILD-DIR [BUILD-DIR...]" >&2; exit 2; }
for build in "$@"; do
    [ -x "$build/kelo-host" ] || { echo "no $build/kelo-host: build it first" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

# A pan over noisy interlaced content (two fields of a 50 pictures/s source
# woven), so that field prediction and four vectors are chosen.
source_of() {  # size rate
    echo "testsrc2=size=640x480:rate=50,crop=${1/x/:}:x='n*3':y='n*2',noise=alls=4:allf=t,tinterlace=4,setpts=N,fps=$2"
}

# "exact", or "N of M differ, lowest L dB" (luma).
compare() {  # theirs.y4m ours.y4m
    ffmpeg -nostdin -v error -i "$1" -i "$2" -lavfi "[0][1]psnr=stats_file=$DIR/psnr.log" -f null -
    awk '{
        for (i = 1; i <= NF; i++) { split($i, kv, ":"); v[kv[1]] = kv[2] }
        n++
        if (v["mse_y"] + v["mse_u"] + v["mse_v"] > 0) {
            k++
            y = v["psnr_y"] == "inf" ? 99 : v["psnr_y"]
            if (k == 1 || y < low) low = y
        }
    } END { if (k == 0) print "exact"; else printf "%d of %d differ, lowest %.1f dB\n", k, n, low }' "$DIR/psnr.log"
}

streams=()
i=0
for rate in 25 30000/1001 24 10; do
    for size in 176x144 352x288 200x120; do
        for bf in 1 2 3; do
            i=$((i + 1))
            ps=$(( (i % 4 + 1) * 200 ))
            case $((i % 5)) in
            0) flags="+ildct+ilme -top 1" ;;
            1) flags="+ildct+ilme+qpel -top 1" ;;
            2) flags="+ildct+ilme -top 0 -mpeg_quant 1" ;;
            3) flags="+ildct+ilme+mv4 -top 1" ;;
            *) flags="+ildct+ilme+qpel -top 0" ;;
            esac
            # Every other stream one key frame; the rest one every 7 to 11
            # pictures in their first second.
            if [ $((i % 2)) = 0 ]; then
                g=60 frames=48
            else
                g=$((7 + (i % 3) * 2)) frames=$(awk -v r="$rate" 'BEGIN { split(r, f, "/"); n = f[2] ? f[1] / f[2] : r; n = int(n + 0.999); print n < 8 ? 8 : n }')
            fi
            streams+=("$size $rate $frames -flags $flags -bf $bf -g $g -q:v $((3 + i % 4)) -ps $ps")
        done
    done
done
for size in 176x144 352x288 200x120; do
    for flags in +mv4 +mv4+qpel +mv4+ildct+ilme +mv4+ildct+ilme+qpel; do
        for bf in 1 2 3; do
            i=$((i + 1))
            streams+=("$size 25 30 -flags $flags -bf $bf -g 60 -q:v $((3 + i % 3)) -ps $((100 + (i % 3) * 150))")
        done
    done
done

header="| stream |"
rule="|---|"
for build in "$@"; do
    header+=" $build |"
    rule+="---|"
done
echo "$header"
echo "$rule"
declare -A exact
total=0
for s in "${streams[@]}"; do
    read -r size rate frames options <<<"$s"
    for form in m4v avi; do
        total=$((total + 1))
        stream="$DIR/s.$form"
        # shellcheck disable=SC2086
        ffmpeg -nostdin -v error -y -f lavfi -i "$(source_of "$size" "$rate")" -r "$rate" -frames:v "$frames" \
            -c:v mpeg4 -threads 1 $options "$stream"
        ffmpeg -nostdin -v error -y -threads 1 -idct int -flags +bitexact -i "$stream" -fps_mode passthrough \
            -pix_fmt yuv420p -f yuv4mpegpipe "$DIR/theirs.y4m"
        row="| $size, $rate/s, $frames pictures, $options, .$form |"
        for build in "$@"; do
            "$build/kelo-host" decode "$stream" --via library --idct reference -o "$DIR/ours.y4m" -q 2>/dev/null
            cell=$(compare "$DIR/theirs.y4m" "$DIR/ours.y4m")
            [ "$cell" = exact ] && exact[$build]=$((${exact[$build]:-0} + 1))
            row+=" $cell |"
        done
        echo "$row"
    done
done
row="| exact streams |"
for build in "$@"; do
    row+=" ${exact[$build]:-0} of $total |"
done
echo "$row"
