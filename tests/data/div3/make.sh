#!/bin/sh
# Makes the DivX 3 decoding fixtures: for each case a short stream written by
# FFmpeg's msmpeg4 encoder, stored as length-prefixed chunks (<case>.chunks:
# per picture a 4-byte little-endian byte count, then the bytes, in stream
# order, taken from the AVI that FFmpeg wrote), and FFmpeg's own decode of it
# as per-frame checksums (<case>.md5, framemd5 of yuv420p at the picture size)
# made with the integer IDCT, so that a decoder using the same transform
# matches bit for bit. Run from this directory; needs ffmpeg and python3. The
# tests need neither.
set -eu

pan() { echo "testsrc2=size=480x360:rate=25,crop=$1:$2:x='n*3':y='n*2'"; }
# Large jumps: content enters at the edges, so vectors reach outside the picture.
FAST="testsrc2=size=640x480:rate=25,crop=176:144:x='240+100*sin(n*0.9)':y='160+70*cos(n*1.1)'"

chunks() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
out = open(sys.argv[2], 'wb')
movi = data.index(b'movi')
pos = movi + 4
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    if tag == b'LIST':
        pos += 12
        continue
    if tag == b'idx1':
        break
    if tag[2:] in (b'dc', b'db'):
        out.write(struct.pack('<I', size) + data[pos + 8:pos + 8 + size])
    pos += 8 + size + (size & 1)
PY
}

# case  source  frames  encoder options...
make_case() {
    name=$1; src=$2; frames=$3; shift 3
    ffmpeg -hide_banner -loglevel error -f lavfi -i "$src" -frames:v "$frames" "$@" \
        -threads 1 -y "$name.avi"
    ffmpeg -hide_banner -loglevel error -threads 1 -idct int -flags +bitexact -i "$name.avi" \
        -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -y "$name.md5"
    chunks "$name.avi" "$name.chunks"
    rm "$name.avi"
}

P176=$(pan 176 144)

# Quantisers 2, 5, 9 and 31 reach every DC-scale branch.
make_case q2    "$P176"           6  -c:v msmpeg4 -vtag DIV3 -g 100 -q:v 2
make_case q5    "$P176"           10 -c:v msmpeg4 -vtag DIV3 -g 4 -q:v 5
make_case q9    "$P176"           8  -c:v msmpeg4 -vtag DIV3 -g 100 -q:v 9
make_case q31   "$P176"           8  -c:v msmpeg4 -vtag DIV3 -g 100 -q:v 31
make_case vbr   "$P176"           16 -c:v msmpeg4 -vtag DIV3 -g 8 -b:v 120k
make_case fast  "$FAST"           10 -c:v msmpeg4 -vtag DIV3 -g 100 -q:v 4 -me_range 64
make_case odd   "$(pan 97 71)"    8  -c:v msmpeg4 -vtag DIV3 -g 100 -q:v 6
make_case mp43  "$(pan 128 96)"   5  -c:v msmpeg4 -vtag MP43 -g 100 -q:v 7
