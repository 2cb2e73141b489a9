#!/bin/sh
# Makes interlaced_packets.m4v: one 720x480 picture of FFmpeg's MPEG-4
# encoder, interlaced (field DCT and field motion), bit-exact, QP 4, in
# video packets of some 300 bytes, as a raw stream. libavformat's probe takes
# it for H.263: the packets' resync markers, with a macroblock number below
# 64 and QP 4 after them, read as H.263 picture start codes. Its first bytes
# are MPEG-4 Visual start codes, and `ffmpeg -f m4v` reads it;
# interlaced_packets.md5 is FFmpeg's decode of it so (framemd5 of yuv420p
# with the integer IDCT). The script checks that the probe still takes it for
# H.263. Run from this directory; needs ffmpeg. The tests need neither.
set -eu

ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=720x480:rate=25" -frames:v 1 \
    -c:v mpeg4 -ps 300 -q:v 4 -flags +bitexact+ildct+ilme -threads 1 -f m4v -y interlaced_packets.m4v
ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -idct int -flags +bitexact -f m4v \
    -i interlaced_packets.m4v -pix_fmt yuv420p -f framemd5 -y interlaced_packets.md5
probed=$(ffprobe -v quiet -show_entries format=format_name -of csv=p=0 interlaced_packets.m4v)
[ "$probed" = h263 ] || { echo "libavformat probes interlaced_packets.m4v as '$probed', not h263" >&2; exit 1; }
