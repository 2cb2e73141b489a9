#!/usr/bin/env bash
# Makes the plugin and host fixtures: small tracks written by FFmpeg's
# encoders in the containers the host reads, and for each track that the
# plugin plays, a thumbnail of FFmpeg's own decode (luma averaged over 8x8
# areas, 22x18 bytes per frame, in display order) that the tests match the
# delivered pictures against. Run once; the outputs are committed.
set -euo pipefail
cd "$(dirname "$0")"
src="testsrc2=size=176x144:rate=25"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# MPEG-4 with B-VOPs, closed GOPs every 10 frames, AVI (DIVX).
ff -f lavfi -i "$src" -frames:v 30 -c:v mpeg4 -bf 2 -g 10 -flags +cgop -sc_threshold 1000000000 -qscale:v 4 -vtag DIVX mpeg4_bf2.avi
# MPEG-4 with B-VOPs, open GOPs every 10 frames, AVI (XVID): the B-VOPs after
# each key frame but the first are shown before it and need the reference
# before it.
ff -f lavfi -i "$src" -frames:v 30 -c:v mpeg4 -bf 2 -g 10 -sc_threshold 1000000000 -qscale:v 6 -vtag XVID mpeg4_bf2_open.avi
# MPEG-4 without B-VOPs, AVI (XVID).
ff -f lavfi -i "$src" -frames:v 24 -c:v mpeg4 -bf 0 -g 8 -qscale:v 4 -vtag XVID mpeg4_ip.avi
# libxvid with B-VOPs: packed chunks (P and B in one chunk, then a placeholder).
ff -f lavfi -i "$src" -frames:v 30 -c:v libxvid -bf 2 -g 12 -qscale:v 4 xvid_packed.avi
# Its raw stream: every VOP a chunk of its own, each placeholder after the
# B-VOPs it stands for. FFmpeg's decode of it (the AVI's pictures, and as many)
# as per-frame checksums, as for mpeg4_matrix below; the plugin tests match it
# against the AVI's thumbnails.
ff -i xvid_packed.avi -c:v copy -f m4v xvid_packed.m4v
ff -threads 1 -idct int -flags +bitexact -i xvid_packed.m4v -fps_mode passthrough -pix_fmt yuv420p -f framemd5 \
    xvid_packed.md5
# MPEG-4 with B-VOPs in MP4: the stream headers travel as decoder configuration.
ff -f lavfi -i "$src" -frames:v 20 -c:v mpeg4 -bf 1 -g 10 -flags +cgop -sc_threshold 1000000000 -qscale:v 4 mpeg4_bf1.mp4
# Raw MPEG-4 elementary stream.
ff -f lavfi -i "$src" -frames:v 12 -c:v mpeg4 -bf 0 -qscale:v 4 -f m4v mpeg4_raw.m4v
# DivX 3.
ff -f lavfi -i "$src" -frames:v 12 -c:v msmpeg4 -qscale:v 4 -vtag DIV3 div3.avi
# MPEG quantisation with custom matrices, CIF, AVI (XVID): the headers load
# both matrices. With FFmpeg's own decode as per-frame checksums (framemd5 of
# yuv420p, integer IDCT), which the library path matches with the reference
# transform.
INTRA=8,9,10,11,12,13,14,15,9,10,11,12,13,14,15,16,10,11,12,13,14,15,16,17,11,12,13,14,15,16,17,18,12,13,14,15,16,17,18,19,13,14,15,16,17,18,19,20,14,15,16,17,18,19,20,21,15,16,17,18,19,20,21,22
INTER=16,17,17,18,18,19,19,20,17,17,18,18,19,19,20,20,17,18,18,19,19,20,20,21,18,18,19,19,20,20,21,21,18,19,19,20,20,21,21,22,19,19,20,20,21,21,22,22,19,20,20,21,21,22,22,23,20,20,21,21,22,22,23,23
ff -f lavfi -i "testsrc2=size=352x288:rate=25" -frames:v 5 -c:v mpeg4 -bf 0 -mpeg_quant 1 -intra_matrix "$INTRA" \
    -inter_matrix "$INTER" -qscale:v 6 -vtag XVID mpeg4_matrix.avi
ff -threads 1 -idct int -flags +bitexact -i mpeg4_matrix.avi -fps_mode passthrough -pix_fmt yuv420p -f framemd5 \
    mpeg4_matrix.md5
# Refused at set-up: data partitioning, H.264.
ff -f lavfi -i "$src" -frames:v 3 -c:v mpeg4 -data_partitioning 1 -qscale:v 4 -vtag XVID -f m4v partitioned.m4v
ff -f lavfi -i "$src" -frames:v 3 -c:v mpeg4 -data_partitioning 1 -qscale:v 4 partitioned.mp4
ff -f lavfi -i "$src" -frames:v 3 -c:v libx264 -vtag H264 h264.avi

# Indexes that call every chunk key, as some writers' do: every idx1 entry of
# the open-GOP track, and of a DivX 3 track with an intra picture every 10,
# flagged key (the pictures stay as they are).
allkey() {
    python3 - "$1" "$2" <<'EOF'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(b'idx1')
size = struct.unpack_from('<I', data, at + 4)[0]
for entry in range(at + 8, at + 8 + size, 16):
    flags = struct.unpack_from('<I', data, entry + 4)[0]
    struct.pack_into('<I', data, entry + 4, flags | 0x10)
open(sys.argv[2], 'wb').write(data)
EOF
}
allkey mpeg4_bf2_open.avi mpeg4_bf2_allkey.avi
ff -f lavfi -i "$src" -frames:v 20 -c:v msmpeg4 -g 10 -qscale:v 4 -vtag DIV3 div3_gop10.avi
allkey div3_gop10.avi div3_allkey.avi
rm div3_gop10.avi

for f in mpeg4_bf2.avi mpeg4_ip.avi xvid_packed.avi mpeg4_bf1.mp4 mpeg4_raw.m4v div3.avi; do
    ff -i "$f" -vf "extractplanes=y,scale=22:18:flags=area" -f rawvideo "${f%.*}.thumbs"
done
