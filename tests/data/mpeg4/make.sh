#!/bin/sh
# Makes the MPEG-4 VOP decoding fixtures: for each case a short elementary
# stream (<case>.m4v) and FFmpeg's own decode of it as per-frame checksums
# (<case>.md5, framemd5 of yuv420p at the VOL size, in display order), made
# with the integer IDCT so that a decoder using the same transform matches bit
# for bit. Run from this directory; needs ffmpeg built with libxvid. The
# tests need neither.
set -eu

INTRA=8,9,10,11,12,13,14,15,9,10,11,12,13,14,15,16,10,11,12,13,14,15,16,17,11,12,13,14,15,16,17,18,12,13,14,15,16,17,18,19,13,14,15,16,17,18,19,20,14,15,16,17,18,19,20,21,15,16,17,18,19,20,21,22
INTER=16,17,17,18,18,19,19,20,17,17,18,18,19,19,20,20,17,18,18,19,19,20,20,21,18,18,19,19,20,20,21,21,18,19,19,20,20,21,21,22,19,19,20,20,21,21,22,22,19,20,20,21,21,22,22,23,20,20,21,21,22,22,23,23

# Moving content: a pan over a larger test picture (global motion plus the
# picture's own moving parts), a faster pan for longer vectors, a rotation.
pan() { echo "testsrc2=size=480x360:rate=25,crop=$1:$2:x='n*3':y='n*2'"; }
FAST="testsrc2=size=640x480:rate=25,crop=176:144:x='n*9':y='n*5'"
ROT="testsrc2=size=480x360:rate=25,rotate=a=0.03*n:ow=176:oh=144"

# case  source  frames  encoder options...
make_case() {
    name=$1; src=$2; frames=$3; shift 3
    ffmpeg -hide_banner -loglevel error -f lavfi -i "$src" -frames:v "$frames" "$@" \
        -threads 1 -f m4v -y "$name.m4v"
    ffmpeg -hide_banner -loglevel error -threads 1 -idct int -flags +bitexact -i "$name.m4v" \
        -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -y "$name.md5"
}

P176=$(pan 176 144)
P352=$(pan 352 288)

make_case i_only        "$P176" 10 -c:v mpeg4 -g 1 -q:v 3
make_case ip            "$P176" 16 -c:v mpeg4 -bf 0 -g 100 -q:v 4
make_case ip_fast       "$FAST" 12 -c:v mpeg4 -bf 0 -g 100 -q:v 5
make_case mpeg_quant    "$P176" 12 -c:v mpeg4 -bf 0 -mpeg_quant 1 -intra_matrix "$INTRA" -inter_matrix "$INTER" -q:v 4
make_case mv4           "$P176" 12 -c:v mpeg4 -bf 0 -flags +mv4 -q:v 4
make_case qpel          "$P176" 12 -c:v mpeg4 -bf 0 -flags +qpel -q:v 4
make_case bframes       "$P176" 26 -c:v mpeg4 -g 12 -bf 2 -q:v 4
make_case qpel_mv4_b    "$P176" 16 -c:v mpeg4 -g 12 -bf 2 -flags +qpel+mv4 -q:v 4
make_case dquant        "$P176" 12 -c:v mpeg4 -bf 1 -lumi_mask 0.3 -dark_mask 0.3 -p_mask 0.3 -b:v 300k
make_case interlaced    "$P352" 10 -c:v mpeg4 -bf 0 -flags +ildct+ilme -q:v 4
make_case interlaced_b  "$P352" 13 -c:v mpeg4 -g 12 -bf 2 -flags +ildct+ilme -alternate_scan 1 -q:v 4
make_case packets       "$P176" 12 -c:v mpeg4 -bf 0 -ps 300 -q:v 3
make_case packets_b     "$P176" 14 -c:v mpeg4 -g 12 -bf 2 -ps 300 -q:v 3
# Video packets in B-VOPs of field vectors, and of direct mode over four
# vectors: libavcodec's writer keeps the bottom-field predictors across a
# packet's start and clears the last vector left of a four-vector first
# macroblock, and its B-VOPs are coded so.
make_case interlaced_b_packets "$P176" 8 -c:v mpeg4 -g 12 -bf 2 -flags +ildct+ilme -ps 300 -q:v 3
make_case mv4_b_packets "$P176" 8 -c:v mpeg4 -g 12 -bf 1 -flags +mv4 -ps 200 -q:v 4
make_case odd_size      "$(pan 170 130)" 12 -c:v mpeg4 -bf 1 -flags +mv4 -q:v 4
make_case long_b        "$P176" 20 -c:v mpeg4 -g 100 -bf 16 -b_strategy 0 -q:v 4
make_case xvid_b        "$P176" 14 -c:v libxvid -bf 2 -q:v 4
make_case xvid_gmc      "$ROT"  12 -c:v libxvid -gmc 1 -bf 0 -q:v 4
make_case xvid_gmc_qpel "testsrc2=size=640x480:rate=25,crop=352:280:x='n*3':y='n*2'" 10 -c:v libxvid -gmc 1 -flags +qpel -bf 1 -q:v 4
make_case xvid_odd      "$(pan 176 136)" 12 -c:v libxvid -bf 0 -q:v 4
make_case partitioned   "$P176" 4  -c:v mpeg4 -data_partitioning 1 -ps 300
# The benchmark stream: Advanced Simple with B-VOPs and quarter pel.
make_case bench_asp     "$P352" 30 -c:v mpeg4 -g 30 -bf 2 -flags +qpel -q:v 4
# Film-grain noise over a fractal at quantiser 3: large levels, many escapes
# and busy AC prediction, as in the D1 speed comparison streams.
NOISE="mandelbrot=size=64x64:rate=25,noise=alls=12:allf=t,format=yuv420p"
make_case noise_asp     "$NOISE" 9 -c:v libxvid -q:v 3 -bf 2 -flags +qpel+mv4
make_case noise_b       "$NOISE" 9 -c:v mpeg4 -q:v 3 -bf 2
# A group_of_vop header cut short: FFmpeg's writer puts one before each
# I-VOP (every 8 pictures here); the last byte of the second is removed, so
# that the VOP's start code follows two bytes of the time code. The
# checksums are FFmpeg's decode of the stream whole: the header's time code
# (0 s) is the second the VOPs before it count, so passing over it changes
# no picture.
make_case gov_cut       "$P176" 24 -c:v mpeg4 -g 8 -bf 2 -q:v 6
perl -0777 -e '$_ = <STDIN>; my $n = 0; s/(\x00\x00\x01\xB3..)./++$n == 2 ? $1 : $&/gse; print' \
    < gov_cut.m4v > gov_cut.tmp
mv gov_cut.tmp gov_cut.m4v
