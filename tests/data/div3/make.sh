#!/bin/sh
# Makes the DivX 3 decoding fixtures: for each case a short stream written by
# FFmpeg's msmpeg4 encoder, stored as length-prefixed chunks (<case>.chunks:
# per picture a 4-byte little-endian byte count, then the bytes, in stream
# order, taken from the AVI that FFmpeg wrote), and FFmpeg's own decode of it
# as per-frame checksums (<case>.md5, framemd5 of yuv420p at the picture size)
# made with the integer IDCT, so that a decoder using the same transform
# matches bit for bit. Run from this directory; needs ffmpeg and python3. The
# tests need neither.
#
# With the test binary as argument (./make.sh ../../../build/tests/kelo_tests)
# it also makes the hand-built cases: the tests write those streams with their
# own DivX 3 writer (table choices and flags FFmpeg's encoder never uses); they
# are wrapped in AVI here only for FFmpeg to decode them into <case>.md5.
set -eu
TESTS=${1:-}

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
# Film-grain noise over a fractal at quantiser 3: large levels and many
# escapes, as in the D1 speed comparison stream.
make_case noise "mandelbrot=size=64x64:rate=25,noise=alls=12:allf=t,format=yuv420p" 6 -c:v msmpeg4 -vtag DIV3 -g 100 -q:v 3

[ -n "$TESTS" ] || exit 0

# Wraps a .chunks file into a minimal AVI (FourCC DIV3) for FFmpeg.
avi() {
    python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
src, size, dst = sys.argv[1:]
w, h = map(int, open(size).read().split('x'))
data, chunks, pos = open(src, 'rb').read(), [], 0
while pos + 4 <= len(data):
    n = struct.unpack('<I', data[pos:pos + 4])[0]
    chunks.append(data[pos + 4:pos + 4 + n])
    pos += 4 + n
def ck(tag, body):
    return tag + struct.pack('<I', len(body)) + body + (b'\0' if len(body) & 1 else b'')
def lst(tag, body):
    return ck(b'LIST', tag + body)
avih = struct.pack('<10I4I', 40000, 0, 0, 0x10, len(chunks), 0, 1, 0, w, h, 0, 0, 0, 0)
strh = b'vidsDIV3' + struct.pack('<IHHIIIIIIiI4h', 0, 0, 0, 0, 1, 25, 0, len(chunks), 0, -1, 0, 0, 0, w, h)
strf = struct.pack('<IiiHH4sIiiII', 40, w, h, 1, 24, b'DIV3', w * h * 3, 0, 0, 0, 0)
movi, idx, off = b'', b'', 4
for c in chunks:
    key = 0x10 if c[0] >> 6 == 0 else 0
    idx += b'00dc' + struct.pack('<III', key, off, len(c))
    entry = ck(b'00dc', c)
    movi += entry
    off += len(entry)
riff = b'AVI ' + lst(b'hdrl', ck(b'avih', avih) + lst(b'strl', ck(b'strh', strh) + ck(b'strf', strf)))
riff += lst(b'movi', movi) + ck(b'idx1', idx)
open(dst, 'wb').write(ck(b'RIFF', riff))
PY
}

OUT=$(mktemp -d)
KELO_DIV3_HANDBUILT_OUT="$OUT" "$TESTS" --gtest_filter='Written/*' >/dev/null
for f in "$OUT"/*.chunks; do
    name=$(basename "$f" .chunks)
    cp "$f" "$name.chunks"
    avi "$f" "$OUT/$name.size" "$OUT/$name.avi"
    ffmpeg -hide_banner -loglevel error -threads 1 -idct int -flags +bitexact -i "$OUT/$name.avi" \
        -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -y "$name.md5"
done
rm -r "$OUT"
