#!/bin/sh
# Makes the stream-header fixtures: for each case a short MPEG-4 Visual
# elementary stream is encoded, and kept are its configuration bytes (every
# byte before the first VOP start code) and the first bytes of its first VOPs
# (<case>.m4v), with what FFmpeg itself reads from the whole stream
# (<case>.txt): ffprobe's stream values and the decoder's per-VOP header dump
# (-debug pict), in decoding order. Run from this directory; needs ffmpeg,
# ffprobe (built with libxvid) and python3. The tests need none of them.
set -eu

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# 64 values, raster order, for the loaded-matrix case.
INTRA=8,9,10,11,12,13,14,15,9,10,11,12,13,14,15,16,10,11,12,13,14,15,16,17,11,12,13,14,15,16,17,18,12,13,14,15,16,17,18,19,13,14,15,16,17,18,19,20,14,15,16,17,18,19,20,21,15,16,17,18,19,20,21,22
INTER=16,17,17,18,18,19,19,20,17,17,18,18,19,19,20,20,17,18,18,19,19,20,20,21,18,18,19,19,20,20,21,21,18,19,19,20,20,21,21,22,19,19,20,20,21,21,22,22,19,20,20,21,21,22,22,23,20,20,21,21,22,22,23,23

# case  source-filter  frames  encoder options...
make_case() {
    name=$1; src=$2; frames=$3; shift 3
    ffmpeg -hide_banner -loglevel error -f lavfi -i "$src" -frames:v "$frames" "$@" \
        -threads 1 -f m4v -y "$TMP/$name.m4v"
    finish "$name"
}

# Keeps the configuration bytes and the first 40 bytes of each of the first
# six VOPs; records what FFmpeg reads.
finish() {
    name=$1
    python3 - "$TMP/$name.m4v" "$name.m4v" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
vop = b'\x00\x00\x01\xb6'
starts = []
i = data.find(vop)
while i >= 0:
    starts.append(i)
    i = data.find(vop, i + 4)
out = data[:starts[0]]
for k, s in enumerate(starts[:6]):
    end = starts[k + 1] if k + 1 < len(starts) else len(data)
    out += data[s:min(end, s + 40)]
open(sys.argv[2], 'wb').write(out)
PY
    {
        ffprobe -v error -select_streams v:0 -of default=noprint_wrappers=1 \
            -show_entries stream=width,height,profile,level,sample_aspect_ratio,r_frame_rate "$TMP/$name.m4v" |
            sed 's/^/stream /'
        # The decoder prints one line per VOP header; the stream probe prints the
        # first ones again from another context, so keep the lines of the
        # context that printed the most.
        ffprobe -hide_banner -threads 1 -debug pict -show_frames "$TMP/$name.m4v" 2>&1 >/dev/null |
            sed -n 's/^\[mpeg4 @ \(0x[0-9a-f]*\)\] \(qp:.*\)$/\1 \2/p' > "$TMP/$name.dbg"
        main=$(cut -d' ' -f1 "$TMP/$name.dbg" | sort | uniq -c | sort -rn | head -1 | awk '{print $2}')
        # A VOP whose header the decoder reads twice (it does so for the first
        # VOP of some writers) prints the same line twice in a row; a VOP that
        # is not coded prints nothing.
        grep "^$main " "$TMP/$name.dbg" | cut -d' ' -f2- | uniq | head -6 | sed 's/^/vop /'
    } > "$name.txt"
}

SRC176=testsrc2=size=176x144:rate=25
PAN=testsrc2=size=640x480:rate=25,crop=352:288:x='n*3':y='n*2'
ROT=testsrc2=size=640x480:rate=25,rotate=a=0.05*n:ow=352:oh=288

make_case simple         "$SRC176" 6  -c:v mpeg4 -bf 0 -q:v 4 -g 4
make_case bframes_ntsc   testsrc2=size=176x144:rate=30000/1001 8 -c:v mpeg4 -bf 2 -g 12
make_case seconds_b      testsrc2=size=176x144:rate=5 12 -c:v mpeg4 -bf 2 -g 100
make_case qpel_mv4       "$SRC176" 6  -c:v mpeg4 -flags +qpel+mv4 -bf 1
make_case interlaced     testsrc2=size=352x288:rate=25 6 -c:v mpeg4 -flags +ildct+ilme -alternate_scan 1 -bf 2
make_case matrices       "$SRC176" 4  -c:v mpeg4 -mpeg_quant 1 -intra_matrix "$INTRA" -inter_matrix "$INTER"
make_case packets        "$SRC176" 4  -c:v mpeg4 -ps 300 -bf 1
make_case partitioned    "$SRC176" 4  -c:v mpeg4 -data_partitioning 1 -ps 300
make_case odd_size       testsrc2=size=350x198:rate=25 4 -c:v mpeg4 -bf 1
make_case par_code15     "$SRC176" 3  -c:v mpeg4 -vf setsar=59/54
make_case xvid_bframes   "$SRC176" 6  -c:v libxvid -bf 2
make_case xvid_gmc_pan   "$PAN" 6     -c:v libxvid -gmc 1 -bf 0
make_case xvid_gmc_rot   "$ROT" 8     -c:v libxvid -gmc 1 -bf 0
make_case xvid_qpel_gmc_280 testsrc2=size=640x480:rate=25,crop=352:280:x='n*3':y='n*2' 8 \
    -c:v libxvid -gmc 1 -flags +qpel -bf 1

# A DivX-signed stream: FFmpeg's own user data ("Lavc59.37.100", 13 bytes)
# replaced by a DivX signature of the same length.
ffmpeg -hide_banner -loglevel error -f lavfi -i "$SRC176" -frames:v 4 -c:v mpeg4 -flags +qpel -bf 1 \
    -threads 1 -f m4v -y "$TMP/divx_signed.m4v"
python3 - "$TMP/divx_signed.m4v" <<'PY'
import sys, re
p = sys.argv[1]
d = open(p, 'rb').read()
m = re.search(rb'\x00\x00\x01\xb2Lavc[0-9.]+', d)
assert m and len(m.group(0)) == 17, 'unexpected user data'
d = d[:m.start()] + b'\x00\x00\x01\xb2DivX503b1393p' + d[m.end():]
open(p, 'wb').write(d)
PY
finish divx_signed
