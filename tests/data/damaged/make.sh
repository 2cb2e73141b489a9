#!/bin/sh
# Makes the damaged-stream fixtures: a short FFmpeg MPEG-4 stream with
# B-VOPs (clean.m4v, and FFmpeg's decode of it as per-picture checksums,
# clean.md5, framemd5 of yuv420p with the integer IDCT), and damaged.m4v, the
# same stream with three bytes inverted inside the data of three of its VOPs
# (the 4th, 7th and 10th of the file, half-way through each), so that
# each of them meets an invalid code part-way down its picture; FFmpeg's
# decoder names the macroblock (column, row) where it finds each one, in
# damaged.errors. Run from this directory; needs ffmpeg and python3. The
# tests need neither.
set -eu

ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
    -i "testsrc2=size=480x360:rate=25,crop=176:144:x='n*3':y='n*2'" -frames:v 12 \
    -c:v mpeg4 -g 100 -bf 1 -q:v 4 -threads 1 -f m4v -y clean.m4v
ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -idct int -flags +bitexact -i clean.m4v \
    -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -y clean.md5

python3 - clean.m4v damaged.m4v <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
vops = [i for i in range(len(data) - 3) if data[i:i + 4] == b'\x00\x00\x01\xb6']
for n in (3, 6, 9):
    start = vops[n]
    end = vops[n + 1] if n + 1 < len(vops) else len(data)
    at = start + (end - start) // 2
    for i in range(at, at + 3):
        data[i] ^= 0xFF
open(sys.argv[2], 'wb').write(data)
PY
ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i damaged.m4v -f null - 2>&1 |
    sed -n 's/.*damaged at \([0-9]*\) \([0-9]*\).*/\1 \2/p' > damaged.errors
