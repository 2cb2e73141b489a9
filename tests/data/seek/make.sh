#!/bin/sh
# Makes the seek fixtures of damaged files. Run from this directory; needs
# ffmpeg and python3. The tests need neither.
#
# xvid_packed_dropped.avi: libxvid through FFmpeg with packed B-VOPs (two in
# a row, a key picture every 12), 96x64, 36 pictures, whose chunks 5, 17 and
# 30 of the movi list (empty ones counted) are removed from it and from idx1,
# the header still counting 36 pictures' time.
#
# damaged_index.avi: FFmpeg MPEG-4, 30 pictures at 25 per second written at
# 50 ticks a second, so that an empty chunk follows each picture; the idx1
# entry of the empty chunk after picture 2 says it holds 16 bytes, so that
# from there on the index counts one chunk more than the file holds (a key
# picture every 12).
#
# div3_last_fails.avi: a DivX 3 AVI of FFmpeg's msmpeg4 encoder (24 pictures,
# a key picture every 12) whose last chunk keeps only its first 8 bytes: the
# picture header is there and the data ends at once, so it fails. The rest
# of its place becomes a JUNK chunk and the index gives its new size.
#
# second_vop.avi: FFmpeg MPEG-4, 64x48, 24 pictures (a key picture every 12);
# every chunk gets a second VOP: the start code and the next 4 bytes of the
# first P-VOP, its marker bit after the time base cleared. The places count
# no VOP there, and the decoders decode none (where they used to hand out a
# damaged picture for some: 27 pictures for 24 places).
#
# damaged_vol.avi: FFmpeg MPEG-4 with two B-VOPs in a row, 64x48, 36
# pictures (a key picture every 12, each with its video object layer
# header); the three bytes after the start code of the second key picture's
# layer header flipped (XOR 5A), so that it does not read whole: its marker
# bits fall elsewhere. The decoders keep the first one's and decode as they
# do the whole file (where they used to read the VOPs after it by the damaged
# one, and a seek past it gave other pictures from the file than from a pipe).
#
# The files below were copied as they came with the issue that found their
# faults (FFmpeg 5.1, libavformat 59.27.100 as muxer); this script does not
# make them. Their damage, counted in the AVI's video chunks, empty ones too:
#
# div3_zeroed_chunks.avi: FFmpeg's msmpeg4 (DIV3), 176x144, 60 chunks, a key
# picture every 12; the bytes of chunks 5, 12 and 30 set to 0 (their sizes
# kept), so that their pictures fail.
#
# div3_index_zero_size.avi: the same kind of stream, whole, but the idx1
# entry of chunk 20 (which holds a picture) says it holds 0 bytes, so that
# libavformat's index leaves it out and puts every chunk after it one off.
#
# packed_emptied_chunks.avi: libxvid with packed B-VOPs (signed DivX503b1393p,
# XviD0069), 180x132, 30 chunks; chunks 12 (a coded chunk, whose placeholder
# follows in chunk 13) and 23 (a placeholder) emptied: their sizes and idx1
# entries set to 0.
#
# extra_vops.avi: FFmpeg's mpeg4 with B-VOPs (DX50), 176x144, 48 chunks;
# chunks 4, 5, 6, 17 and 30 each end in three copies of the first 8 bytes of
# a P-VOP whose marker bit after the time base is cleared (00 00 01 B6 41 F0
# 42 14), headers that do not read whole.
#
# xvid_zeroed_chunks.avi: libxvid with packed B-VOPs (FourCC xvid), 176x144,
# 48 chunks; the bytes of chunks 5 (a placeholder), 12 (a key picture with its
# packed B-VOP) and 30 (a P-VOP with its packed B-VOP) set to 0.
#
# keyframe_damaged_partway.m4v and .avi: FFmpeg MPEG-4, 64x48, 8 pictures,
# 8 zero bytes inside the I-VOP at place 4, whose decoding stops part-way down.
#
# xvid_packed_key_halfzero.avi: libxvid with packed B-VOPs (XVID), 176x144,
# the second half of key chunk 12 (its I-VOP and the packed B-VOP after it)
# set to 0.
#
# div3_key_cut_short.avi: FFmpeg's msmpeg4 (DIV3), 176x144, the header
# counting 36 pictures, cut inside key chunk 12.
#
# avi_chunks_dropped.avi: FFmpeg's mpeg4 with two B-VOPs in a row (DX50),
# 176x144, 3 chunks removed from movi and idx1, the header still counting 36
# pictures.
#
# last_chunks_zeroed.avi: FFmpeg's mpeg4 (DX50), 176x144, 36 chunks, the
# bytes of the last three set to 0.
#
# bench/seek_sweep.py makes damage of each of these kinds afresh.
#
# xvid_il_b.avi, xvid_il_b.mp4: libxvid's own encoder (tests/xvid/XvidEncode,
# built beside the tests where libxvidcore is installed: XVID_ENCODE names
# it), interlaced, two B-VOPs in a row, an I-VOP every 12 pictures at most,
# quantiser 8, 240 pictures of a 64x64 pan at 25 a second (its layer header
# declares that fixed rate, and comes with every I-VOP; no group_of_vop
# header), copied into an AVI (tagged XVID) and an MP4. xvid_il_b.md5:
# libxvid's own decode of them (XVID_DECODE).
set -eu
XVID_ENCODE=${XVID_ENCODE:-../../../build/tests/kelo_xvid_encode}
XVID_DECODE=${XVID_DECODE:-../../../build/tests/kelo_xvid_decode}

ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
    -i "testsrc2=size=480x360:rate=25,crop=176:144:x='n*3':y='n*2'" -frames:v 30 \
    -c:v mpeg4 -vtag DX50 -g 12 -q:v 4 -threads 1 -fps_mode passthrough -enc_time_base 1:50 -y damaged_index.avi
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
    -i "testsrc2=size=480x360:rate=25,crop=176:144:x='n*3':y='n*2'" -frames:v 24 \
    -c:v msmpeg4 -vtag DIV3 -g 12 -q:v 4 -threads 1 -y div3_last_fails.avi
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
    -i "testsrc2=size=480x360:rate=25,crop=64:48:x='n*3':y='n*2'" -frames:v 24 \
    -c:v mpeg4 -vtag DX50 -g 12 -q:v 4 -threads 1 -y second_vop.avi
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
    -i "testsrc2=size=480x360:rate=25,crop=96:64:x='n*3':y='n*2'" -frames:v 36 \
    -c:v libxvid -bf 2 -g 12 -q:v 4 -vtag XVID -threads 1 -y xvid_packed_dropped.avi

ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
    -i "testsrc2=size=480x360:rate=25,crop=64:48:x='n*3':y='n*2'" -frames:v 36 \
    -c:v mpeg4 -vtag DX50 -bf 2 -g 12 -q:v 4 -threads 1 -y damaged_vol.avi

python3 - damaged_index.avi div3_last_fails.avi <<'PY'
import struct, sys

def walk(data):
    """The video chunks of the movi list: (offset, size)."""
    pos, chunks = data.index(b'movi') + 4, []
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        if tag == b'LIST':
            pos += 12
            continue
        if tag == b'idx1':
            return chunks, pos
        if tag[2:] in (b'dc', b'db'):
            chunks.append((pos, size))
        pos += 8 + size + (size & 1)
    raise SystemExit('no idx1')

def entries(data, idx):
    """The idx1 entries of the video chunks: offsets of their records."""
    size = struct.unpack('<I', data[idx + 4:idx + 8])[0]
    return [e for e in range(idx + 8, idx + 8 + size, 16) if data[e + 2:e + 4] in (b'dc', b'db')]

data = bytearray(open(sys.argv[1], 'rb').read())
chunks, idx = walk(data)
empty = [n for n, (_, size) in enumerate(chunks) if size == 0]
e = entries(data, idx)[empty[2]]
data[e + 12:e + 16] = struct.pack('<I', 16)
open(sys.argv[1], 'wb').write(data)

KEEP = 8
data = bytearray(open(sys.argv[2], 'rb').read())
chunks, idx = walk(data)
last = len(chunks) - 1
pos, size = chunks[last]
room = size + (size & 1)
data[pos + 4:pos + 8] = struct.pack('<I', KEEP)
data[pos + 8 + KEEP:pos + 16 + KEEP] = b'JUNK' + struct.pack('<I', room - KEEP - 8)
data[pos + 16 + KEEP:pos + 8 + room] = bytes(room - KEEP - 8)
e = entries(data, idx)[last]
data[e + 12:e + 16] = struct.pack('<I', KEEP)
open(sys.argv[2], 'wb').write(data)
PY

python3 - second_vop.avi xvid_packed_dropped.avi <<'PY'
import struct, sys

def walk(data):
    """The movi list's offset, its chunks in file order (offset, size) and idx1's offset."""
    movi = data.index(b'movi')
    pos, chunks = movi + 4, []
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        if tag == b'idx1':
            return movi, chunks, pos
        chunks.append((pos, size))
        pos += 8 + size + (size & 1)
    raise SystemExit('no idx1')

data = open(sys.argv[1], 'rb').read()
movi, chunks, idx = walk(data)
video = [(pos, size) for pos, size in chunks if data[pos + 2:pos + 4] in (b'dc', b'db') and size > 0]
pos = video[1][0]
tail = bytearray(data[pos + 8:pos + 16])
assert tail[:4] == b'\x00\x00\x01\xb6' and tail[4] & 0xF0 == 0x50, tail
tail[4] &= 0xEF  # the P-VOP's type (01), time base (0), marker (cleared)
# The movi list again, every video chunk longer by the tail; the index
# entries follow their chunks.
out, moved = bytearray(), {}
for pos, size in chunks:
    body = data[pos + 8:pos + 8 + size]
    if data[pos + 2:pos + 4] in (b'dc', b'db') and size > 0:
        body += tail
    moved[pos - movi] = (4 + len(out), len(body))
    out += data[pos:pos + 4] + struct.pack('<I', len(body)) + body + bytes(len(body) & 1)
isize = struct.unpack('<I', data[idx + 4:idx + 8])[0]
index = bytearray(data[idx:idx + 8 + isize])
for e in range(8, 8 + isize, 16):
    offset = struct.unpack('<I', index[e + 8:e + 12])[0]
    index[e + 8:e + 16] = struct.pack('<II', *moved[offset])
whole = bytearray(data[:movi + 4]) + out + index + data[idx + 8 + isize:]
whole[movi - 4:movi] = struct.pack('<I', 4 + len(out))
whole[4:8] = struct.pack('<I', len(whole) - 8)
open(sys.argv[1], 'wb').write(whole)

# Chunks 5, 17 and 30 of the movi list removed, and their idx1 entries.
data = open(sys.argv[2], 'rb').read()
movi, chunks, idx = walk(data)
drop = {chunks[n][0] for n in (5, 17, 30)}
out, moved = bytearray(), {}
for pos, size in chunks:
    if pos not in drop:
        moved[pos - movi] = 4 + len(out)
        out += data[pos:pos + 8 + size + (size & 1)]
isize = struct.unpack('<I', data[idx + 4:idx + 8])[0]
index = bytearray()
for e in range(idx + 8, idx + 8 + isize, 16):
    offset = struct.unpack('<I', data[e + 8:e + 12])[0]
    if offset in moved:
        index += data[e:e + 8] + struct.pack('<I', moved[offset]) + data[e + 12:e + 16]
whole = bytearray(data[:movi + 4]) + out + b'idx1' + struct.pack('<I', len(index)) + index + data[idx + 8 + isize:]
whole[movi - 4:movi] = struct.pack('<I', 4 + len(out))
whole[4:8] = struct.pack('<I', len(whole) - 8)
open(sys.argv[2], 'wb').write(whole)
PY

python3 - damaged_vol.avi <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
pos, layers = data.index(b'movi') + 4, []
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    if tag == b'idx1':
        break
    at = data.find(b'\x00\x00\x01\x20', pos + 8, pos + 8 + size)
    if tag[2:] == b'dc' and at >= 0:
        layers.append(at)
    pos += 8 + size + (size & 1)
for i in range(layers[1] + 4, layers[1] + 7):
    data[i] ^= 0x5A
open(sys.argv[1], 'wb').write(data)
PY

# packed_first_vol_damaged.m4v: the raw packed stream ../haiku/xvid_packed.m4v
# (three sequences, each with its headers) with the three bytes after the
# start code of its first video object layer header flipped (XOR 5A), so that
# no decoder reads its VOPs: the 13 chunks before the second sequence's
# headers each hold a place, as any chunk a decoder fails does (where the
# places once read them with the later headers and counted 10, so that the
# add-ons' stamps were all called wrong).
python3 - ../haiku/xvid_packed.m4v packed_first_vol_damaged.m4v <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.index(b'\x00\x00\x01\x20')
for i in range(at + 4, at + 7):
    data[i] ^= 0x5A
open(sys.argv[2], 'wb').write(data)
PY

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi \
    -i "testsrc2=size=1280x720:rate=25,crop=64:64:x='n*7':y='n*1'" -frames:v 240 -pix_fmt yuv420p -y "$TMP/src.y4m"
"$XVID_ENCODE" "$TMP/src.y4m" "$TMP/xvid_il_b.m4v" 2 12 8 1
ffmpeg -hide_banner -loglevel error -nostdin -fflags +genpts -r 25 -i "$TMP/xvid_il_b.m4v" -c copy -vtag XVID \
    -y xvid_il_b.avi
ffmpeg -hide_banner -loglevel error -nostdin -fflags +genpts -r 25 -i "$TMP/xvid_il_b.m4v" -c copy -y xvid_il_b.mp4
"$XVID_DECODE" "$TMP/xvid_il_b.m4v" "$TMP/xvid.y4m"
ffmpeg -hide_banner -loglevel error -nostdin -i "$TMP/xvid.y4m" -f framemd5 -y xvid_il_b.md5
