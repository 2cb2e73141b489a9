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

# div3_ring.avi: a DivX 3 AVI of FFmpeg's msmpeg4 encoder (60 pictures, a key
# picture every 12) whose chunks 26 to 44 keep only their first 8 bytes: the
# picture header is there and the picture data ends at once, so each of the
# 19 fails in its picture data. The rest of each one's place becomes a JUNK
# chunk and the index gives its new size, so the file stays whole.
# div3_ring.md5 is FFmpeg's decode of it (framemd5 of yuv420p with the
# integer IDCT); FFmpeg hides the damage its own way, so only its pictures
# before the run and from the key picture 48 on are the ones to compare.
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
    -i "testsrc2=size=480x360:rate=25,crop=176:144:x='n*3':y='n*2'" -frames:v 60 \
    -c:v msmpeg4 -vtag DIV3 -g 12 -q:v 4 -threads 1 -y div3_ring.avi
python3 - div3_ring.avi <<'PY'
import struct, sys
KEEP = 8
data = bytearray(open(sys.argv[1], 'rb').read())
pos, n, cut = data.index(b'movi') + 4, 0, set()
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    if tag == b'LIST':
        pos += 12
        continue
    if tag == b'idx1':
        break
    if tag[2:] in (b'dc', b'db'):
        if 26 <= n <= 44:
            room = size + (size & 1)
            data[pos + 4:pos + 8] = struct.pack('<I', KEEP)
            data[pos + 8 + KEEP:pos + 16 + KEEP] = b'JUNK' + struct.pack('<I', room - KEEP - 8)
            data[pos + 16 + KEEP:pos + 8 + room] = bytes(room - KEEP - 8)
            cut.add(n)
        n += 1
    pos += 8 + size + (size & 1)
idx = data.index(b'idx1', pos)
n = 0
for e in range(idx + 8, idx + 8 + struct.unpack('<I', data[idx + 4:idx + 8])[0], 16):
    if data[e + 2:e + 4] in (b'dc', b'db'):
        if n in cut:
            data[e + 12:e + 16] = struct.pack('<I', KEEP)
        n += 1
open(sys.argv[1], 'wb').write(data)
PY
ffmpeg -hide_banner -loglevel quiet -nostdin -threads 1 -idct int -flags +bitexact -i div3_ring.avi \
    -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -y div3_ring.md5
