#!/bin/sh
# Makes the picture-edge fixtures: pictures whose size is not a multiple of
# 16, with noise and a zoom out, so that blocks of the last macroblock row
# and column take their prediction from past the picture. Each case is a
# stream and the checksums of the pictures its writer's own decoder shows
# (<case>.md5, framemd5 of yuv420p at the VOL size, display order):
# - FFmpeg's mpeg4 (raw .m4v): FFmpeg's decode with the integer IDCT
#   (-idct int -flags +bitexact);
# - libxvid (AVI tagged XVID, where libxvid's packed B-VOPs live): libxvid's
#   own decoder, kelo_xvid_decode, which the build makes beside the tests
#   where libxvidcore-dev is installed (XVID_DECODE names it when the build
#   is not ../../../build), whose inverse transform gives the results of the
#   library's processor-specific IDCT kernel. The xvid17_200x150 case is a stream of libxvid signed as Xvid build 17,
#   whose encoder padded its references from the picture size (libxvid's
#   decoder knows it so). Its pan moves right and down only.
# The xvid17_98x66 case is such a stream at a width and height that are not
# multiples of 16, whose references keep the decoded samples right of the
# picture below its last row; a plain band across the top keeps its vectors
# there out of the border above the picture.
# Those builds never write the border above the picture and below the
# padded height in the columns between the picture's width and the padded
# one; libxvid's decoder holds zeros there, as its pictures are made (its
# output stays the same with glibc's malloc perturbation). The
# xvid17_top_174x98 case reads them above the picture (B-VOPs, four
# vectors), the xvid17_bottom_174x98 case, with the plain band, below it, in
# picture 56: a P-VOP vector 16.5 rows down in the last macroblock column.
# The xvid_mq case is libxvid's MPEG quantisation (with B-VOPs), whose
# decoder dequantises intra blocks without the mismatch control.
# The xvid_gmc cases are libxvid's global motion (S-VOPs of an affine warp)
# over a pan that swings both ways; its decoder stops the warped positions
# at the picture's own size, not the macroblock-aligned one, so blocks of
# the last macroblock row and column tell the two apart: at 174x98 both, at
# 366x130 (B-VOPs, quarter samples) the bottom rows.
# libxvid takes no odd sizes, so its smallest case is 34x34 for 33x33.
# Run from this directory; needs ffmpeg built with libxvid, and perl. The
# tests need none of them.
set -eu
XVID_DECODE=${XVID_DECODE:-../../../build/tests/kelo_xvid_decode}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# picture_source WxH zoom noise frames: a zoom out over a test picture with noise.
picture_source() {
    w=${1%x*}; h=${1#*x}
    ff -f lavfi -i "testsrc2=size=640x360:rate=25,zoompan=z='$2':d=1:x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':s=${w}x${h}:fps=25,noise=alls=$3:allf=t" \
        -frames:v "$4" -pix_fmt yuv420p "$TMP/src.y4m"
}

# pan_source WxH noise frames: a pan right and down over a test picture.
pan_source() {
    ff -f lavfi -i "testsrc2=size=1280x720:rate=25,crop=${1%x*}:${1#*x}:x='n*7':y='n*1',noise=alls=$2:allf=t" \
        -frames:v "$3" -pix_fmt yuv420p "$TMP/src.y4m"
}

# case quantiser encoder options...: the source made last through FFmpeg's mpeg4.
mpeg4_encode() {
    name=$1; q=$2; shift 2
    ff -i "$TMP/src.y4m" -threads 1 -c:v mpeg4 "$@" -q:v "$q" -f m4v "$name.m4v"
    ff -threads 1 -idct int -flags +bitexact -i "$name.m4v" -fps_mode passthrough -pix_fmt yuv420p -f framemd5 "$name.md5"
}

# case size zoom noise quantiser frames encoder options...
mpeg4_case() {
    name=$1; picture_source "$2" "$3" "$4" "$6"; q=$5; shift 6
    mpeg4_encode "$name" "$q" "$@"
}

# The checksums of libxvid's decode of an AVI.
xvid_md5() {
    ff -i "$1.avi" -c copy -f m4v "$TMP/es.m4v"
    "$XVID_DECODE" "$TMP/es.m4v" "$TMP/xvid.y4m"
    ff -i "$TMP/xvid.y4m" -f framemd5 "$1.md5"
}

# case quantiser [encoder options]: the source made last through libxvid.
xvid_encode() {
    name=$1; q=$2; shift 2
    ff -i "$TMP/src.y4m" -threads 1 -c:v libxvid -bf 2 -flags +qpel+mv4 "$@" -q:v "$q" -vtag XVID "$name.avi"
}

# case size zoom noise quantiser frames [encoder options]
xvid_case() {
    name=$1; picture_source "$2" "$3" "$4" "$6"; q=$5; shift 6
    xvid_encode "$name" "$q" "$@"
    xvid_md5 "$name"
}

Z1='1.6-0.04*on'
Z2='2-0.08*on'
Z3='2.4-0.1*on'
P='-bf 0 -flags +mv4'
PQ='-bf 0 -flags +qpel+mv4'
B='-bf 2 -flags +mv4'
BQ='-bf 2 -flags +qpel+mv4'

# Settings per case chosen so that, where FFmpeg's encoder lets a block
# reach past the picture at all (not at 33x33 or 200x150, where it keeps
# every vector inside), the stream has such blocks.
mpeg4_case mv4_640x360        640x360 "$Z2" 6  10 10 $P
mpeg4_case qpel_mv4_640x360   640x360 "$Z2" 6  10 10 $PQ
mpeg4_case b_mv4_640x360      640x360 "$Z2" 6  10 10 $B
mpeg4_case b_qpel_mv4_640x360 640x360 "$Z2" 12 10 10 $BQ
mpeg4_case mv4_176x136        176x136 "$Z1" 12 10 10 $P
mpeg4_case qpel_mv4_176x136   176x136 "$Z1" 12 10 10 $PQ
mpeg4_case b_mv4_176x136      176x136 "$Z3" 10 8  12 $B
mpeg4_case b_qpel_mv4_176x136 176x136 "$Z2" 6  6  10 $BQ
for size in 200x150 33x33; do
    mpeg4_case mv4_$size        $size "$Z2" 6 10 8 $P
    mpeg4_case qpel_mv4_$size   $size "$Z2" 6 10 8 $PQ
    mpeg4_case b_mv4_$size      $size "$Z2" 6 10 8 $B
    mpeg4_case b_qpel_mv4_$size $size "$Z2" 6 10 8 $BQ
done

# Interlaced coding with B-VOPs (field DCT, field vectors) over a pan that
# swings both ways: in pictures 55 and 56 a macroblock of the top row is in
# interlaced direct mode with field vectors that start more than the border's
# height above the picture, at a half sample. -threads 9 (given after -i it
# is the encoder's: one video packet per macroblock row) keeps the stream
# the same on any machine.
ff -f lavfi -i "testsrc2=size=480x264:rate=25,crop=176:144:x='(iw-ow)*(0.5-0.5*cos(2*PI*t/5))':y='(ih-oh)*(0.5-0.5*cos(2*PI*t/3.4))'" \
    -frames:v 58 -pix_fmt yuv420p "$TMP/src.y4m"
mpeg4_encode il_b_mv4_176x144 14 -threads 9 -bf 2 -flags +ildct+ilme+mv4

# Interlaced coding at quarter-sample accuracy, with B-VOPs: FFmpeg predicts
# a 16x8 field block as two 8x8 halves, each filtered up to its own edges,
# so most field-predicted macroblocks differ in the middle columns.
ff -f lavfi -i "testsrc2=size=176x144:rate=25,noise=alls=8:allf=t" -frames:v 20 -pix_fmt yuv420p "$TMP/src.y4m"
mpeg4_encode il_qpel_176x144 14 -bf 2 -flags +ildct+ilme+qpel

# Interlaced B-VOPs in field direct mode at a varying picture spacing (four
# source pictures dropped, two of them next to key frames), whose field
# vectors scale by the frame duration of the first B-VOP after the last video
# object layer header: in the raw stream (and its AVI copy) one comes before
# every I-VOP; the MKV, written straight, has one in its configuration only.
# A seek must time them as the whole decode does.
ff -f lavfi -i "testsrc2=size=480x264:rate=25,crop=176:144:x='(iw-ow)*(0.5-0.5*cos(2*PI*t/5))':y='(ih-oh)*(0.5-0.5*cos(2*PI*t/3.4))',select='not(eq(n\,1)+eq(n\,15)+eq(n\,26)+eq(n\,27))'" \
    -frames:v 32 -fps_mode passthrough -pix_fmt yuv420p "$TMP/src.nut"
VFR="-fps_mode passthrough -threads 1 -c:v mpeg4 -flags +ildct+ilme+mv4 -bf 2 -g 12 -q:v 8"
ff -i "$TMP/src.nut" $VFR -f m4v il_vfr_176x144.m4v
ff -i il_vfr_176x144.m4v -c copy -vtag DX50 il_vfr_176x144.avi
ff -i "$TMP/src.nut" $VFR -vtag DX50 il_vfr_176x144.mkv
# Two such streams as they were reported (kept, not made here): FFmpeg's
# -flags +ildct+ilme -bf 2 -g 12 over a capture with picture 25 dropped
# (il_b_dropped_picture.mkv), and a raw one with a video object layer header
# before every I-VOP (il_b_vfr_vol_per_key.m4v), with FFmpeg's decode of it.
ff -threads 1 -idct int -flags +bitexact -i il_b_vfr_vol_per_key.m4v -fps_mode passthrough -pix_fmt yuv420p -f framemd5 il_b_vfr_vol_per_key.md5

# Interlaced B-VOPs across whole seconds: FFmpeg writes a group_of_vop
# header before each I-VOP, whose time code (0, 1 and 2 s here, with -g 27 at
# 25 pictures a second) is the second of the first picture shown after it,
# and counts the modulo_time_base of the VOPs that follow from there: the
# I-VOP of picture 27 (1.08 s) follows a P-VOP at 0.96 s and says 0 whole
# seconds. Timed from the P-VOP's second instead, it lies before that P-VOP.
# The raw stream, its AVI copy (a layer header and a group_of_vop header in
# the key chunks, whose index a seek reads the time line near the key frame
# by) and an AVI with the layer header in its configuration only.
ff -f lavfi -i "testsrc2=size=480x264:rate=25,crop=96:64:x='(iw-ow)*(0.5-0.5*cos(2*PI*t/5))':y='(ih-oh)*(0.5-0.5*cos(2*PI*t/3.4))'" \
    -frames:v 60 -pix_fmt yuv420p "$TMP/src.y4m"
GOV="-bf 2 -top 1 -g 27"
mpeg4_encode il_b_gov_96x64 8 $GOV -flags +ildct+ilme
ff -i il_b_gov_96x64.m4v -c copy -vtag DX50 il_b_gov_96x64.avi
ff -i "$TMP/src.y4m" -threads 1 -c:v mpeg4 $GOV -flags +ildct+ilme+global_header -q:v 8 -vtag DX50 \
    il_b_gov_global_96x64.avi

xvid_case xvid_640x360 640x360 "$Z3" 4  12 10
xvid_case xvid_176x136 176x136 "$Z3" 12 8  12
xvid_case xvid_200x150 200x150 "$Z3" 6  8  12
xvid_case xvid_34x34   34x34   "$Z3" 12 8  12
xvid_case xvid_mq_176x144 176x144 '2.4-0.04*on' 4 8 24 -mpeg_quant 1
pan_source 200x150 8 12
xvid_encode "$TMP/xvid69" 12
perl -0777 -pe 's/XviD0069/XviD0017/g' "$TMP/xvid69.avi" > xvid17_200x150.avi
xvid_md5 xvid17_200x150
ff -f lavfi -i "testsrc2=size=1280x720:rate=25,crop=98:66:x='300+n*5':y='150+n*2',noise=alls=8:allf=t,drawbox=x=0:y=0:w=iw:h=16:color=gray:t=fill" \
    -frames:v 24 -pix_fmt yuv420p "$TMP/src.y4m"
ff -i "$TMP/src.y4m" -threads 1 -c:v libxvid -bf 0 -g 12 -q:v 6 -vtag XVID "$TMP/xvid69.avi"
perl -0777 -pe 's/XviD0069/XviD0017/g' "$TMP/xvid69.avi" > xvid17_98x66.avi
xvid_md5 xvid17_98x66

pan_source 174x98 8 20
ff -i "$TMP/src.y4m" -threads 1 -c:v libxvid -bf 2 -flags +mv4 -q:v 8 -vtag XVID "$TMP/xvid69.avi"
perl -0777 -pe 's/XviD0069/XviD0017/g' "$TMP/xvid69.avi" > xvid17_top_174x98.avi
xvid_md5 xvid17_top_174x98
ff -f lavfi -i "testsrc2=size=1280x720:rate=25,crop=174:98:x='500+n*5':y='250+n',noise=alls=4:allf=t,drawbox=x=0:y=0:w=iw:h=16:color=gray:t=fill" \
    -frames:v 80 -pix_fmt yuv420p "$TMP/src.y4m"
ff -i "$TMP/src.y4m" -threads 1 -c:v libxvid -bf 2 -flags +mv4 -q:v 4 -vtag XVID "$TMP/xvid69.avi"
perl -0777 -pe 's/XviD0069/XviD0017/g' "$TMP/xvid69.avi" > xvid17_bottom_174x98.avi
xvid_md5 xvid17_bottom_174x98

# swing_source WxH frames: a pan that swings both ways over a test picture.
swing_source() {
    ff -f lavfi -i "testsrc2=size=640x360:rate=25,crop=${1%x*}:${1#*x}:x='200-120*sin(n/5)':y='100-80*sin(n/4)'" \
        -frames:v "$2" -pix_fmt yuv420p "$TMP/src.y4m"
}
swing_source 174x98 24
ff -i "$TMP/src.y4m" -threads 1 -c:v libxvid -gmc 1 -bf 0 -mpeg_quant 1 -q:v 8 -vtag XVID xvid_gmc_mq_174x98.avi
xvid_md5 xvid_gmc_mq_174x98
swing_source 366x130 14
ff -i "$TMP/src.y4m" -threads 1 -c:v libxvid -gmc 1 -bf 2 -flags +qpel+mv4 -q:v 10 -vtag XVID xvid_gmc_b_366x130.avi
xvid_md5 xvid_gmc_b_366x130
