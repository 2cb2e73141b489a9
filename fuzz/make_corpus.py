#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ from the committed test
fixtures. Run from anywhere; needs only python3. The seeds are kept small: a
few chunks per stream, so that the fuzzer starts from every stream feature the
fixtures show without carrying whole files."""
import hashlib
import os
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, 'tests', 'data')
CORPUS = os.path.join(ROOT, 'fuzz', 'corpus')
TAG = b'KELO-CHK'
VOP = b'\x00\x00\x01\xb6'


def trailer(*b):
    """The four trailer bytes; missing ones are 0."""
    b = list(b) + [0] * (4 - len(b))
    return bytes(x & 0xFF for x in b)


def split_m4v(data):
    """(configuration bytes before the first VOP, [VOP chunks])."""
    starts = []
    i = data.find(VOP)
    while i >= 0:
        starts.append(i)
        i = data.find(VOP, i + 4)
    if not starts:
        return data, []
    ends = starts[1:] + [len(data)]
    return data[:starts[0]], [data[s:e] for s, e in zip(starts, ends)]


def write(target, name, payload):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    digest = hashlib.sha1(payload).hexdigest()[:10]
    with open(os.path.join(d, '%s-%s' % (name, digest)), 'wb') as f:
        f.write(payload)


def fixtures(topic, suffix):
    d = os.path.join(DATA, topic)
    if not os.path.isdir(d):
        return []
    return sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith(suffix))


def setup_corpus():
    # Trailer: kind (0 older, 1 MPEG-4, 2 DivX 3), width, height selectors.
    for path in fixtures('headers', '.m4v'):
        name = os.path.splitext(os.path.basename(path))[0]
        config, _ = split_m4v(open(path, 'rb').read())
        write('setup', name, config + trailer(1, 175, 143))
    # The other kinds parse the same bytes.
    for kind in (0, 2):
        path = os.path.join(DATA, 'headers', 'simple.m4v')
        if os.path.exists(path):
            config, _ = split_m4v(open(path, 'rb').read())
            write('setup', 'simple-kind%d' % kind, config + trailer(kind, 63, 47))


def md5_size(path):
    """(width, height) from a framemd5 file's dimensions line, or None."""
    try:
        for line in open(path):
            if line.startswith('#dimensions'):
                w, h = line.split(':')[1].strip().split('x')
                return int(w), int(h)
    except OSError:
        pass
    return None


def chunk_trailer(i, size, extra=0):
    """Size selectors of the fixture's picture (capped as the harness caps
    it), and layout, queue depth, level and flush varied over the seeds."""
    w, h = size
    layout = i % 16
    depth = i % 4
    level = (i * 3) % 8
    return trailer(min(w, 176) - 1, min(h, 144) - 1, layout | depth << 4,
                   level | 8 | extra)


def pieces(config, chunks, limit, budget):
    """config TAG chunk TAG chunk ..., at most `limit` chunks and about
    `budget` bytes."""
    out = config
    for n, c in enumerate(chunks[:limit]):
        if n and len(out) + len(c) > budget:
            break
        out += TAG + c
    return out


def fixture_corpus(target, topic, suffix, split):
    """One seed per decoding fixture that has FFmpeg's checksums beside it
    (which give the picture size); split(path) -> (configuration, chunks)."""
    for i, path in enumerate(fixtures(topic, suffix)):
        size = md5_size(path[:-len(suffix)] + '.md5')
        if size:
            config, chunks = split(path)
            write(target, os.path.splitext(os.path.basename(path))[0],
                  pieces(config, chunks, 6, 8000) + chunk_trailer(i, size))


def mpeg4_corpus(target):
    fixture_corpus(target, 'mpeg4', '.m4v', lambda p: split_m4v(open(p, 'rb').read()))
    # Configuration carried in the first chunk, as in AVI tracks without
    # extra data; and two VOPs packed into one chunk.
    path = os.path.join(DATA, 'mpeg4', 'bframes.m4v')
    if os.path.exists(path):
        config, vops = split_m4v(open(path, 'rb').read())
        write(target, 'inband', pieces(b'', [config + vops[0]] + vops[1:], 6, 8000)
              + chunk_trailer(5, (176, 144)))
        write(target, 'packed', pieces(config, [vops[0], vops[1] + vops[2]] + vops[3:], 6, 8000)
              + chunk_trailer(6, (176, 144)))


def read_chunks(path):
    data = open(path, 'rb').read()
    out, pos = [], 0
    while pos + 4 <= len(data):
        n = struct.unpack('<I', data[pos:pos + 4])[0]
        out.append(data[pos + 4:pos + 4 + n])
        pos += 4 + n
    return out


def div3_corpus(target):
    fixture_corpus(target, 'div3', '.chunks', lambda p: (b'', read_chunks(p)))


def kel1_corpus(target):
    """The older format has no outside encoder: the test suite's writer makes
    the seeds (needs a C++ compiler, GoogleTest and the library built in
    build/)."""
    lib = os.path.join(ROOT, 'build', 'libkelo_codec.a')
    if not os.path.exists(lib):
        print('kel1: build the library in build/ first; skipped', file=sys.stderr)
        return
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    exe = os.path.join(ROOT, 'build', 'make_kel1_seeds')
    subprocess.check_call(['c++', '-std=c++17', '-O1', '-I', ROOT,
                           os.path.join(ROOT, 'fuzz', 'make_kel1_seeds.cpp'), lib,
                           '-lgtest', '-lpthread', '-o', exe])
    subprocess.check_call([exe, d])


def avi_chunks(path):
    """The video chunks ('00dc', '00db') of an AVI file's movi list."""
    data = open(path, 'rb').read()
    pos = data.index(b'movi') + 4
    out = []
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        if tag == b'LIST':
            pos += 12
            continue
        if tag == b'idx1':
            break
        if tag[2:] in (b'dc', b'db'):
            out.append(data[pos + 8:pos + 8 + size])
        pos += 8 + size + (size & 1)
    return out


# Rows of the plugin's registered-format table (QuickTime rows 0-42 in the
# table's FourCC order, the same FourCCs as AVI rows 43-85, then H.264).
ROW_QT_KEL1, ROW_QT_MP4V = 0, 4
ROW_AVI_DIVX, ROW_AVI_XVID, ROW_AVI_XVID_LOWER, ROW_AVI_DIV3, ROW_AVI_H264 = 56, 62, 63, 78, 89


def haiku_corpus(target):
    # Trailer: width, height, format row (bit 7: configuration as info
    # buffer), byte 3: colour space, deadline, field rate 0, seek call.
    cases = [('mpeg4_bf2.avi', ROW_AVI_DIVX, 0 | 4),
             ('mpeg4_ip.avi', ROW_AVI_XVID, 2 | 0x30),
             ('xvid_packed.avi', ROW_AVI_XVID_LOWER, 1 | 4),
             ('div3.avi', ROW_AVI_DIV3, 2 | 4 | 0x20),
             ('h264.avi', ROW_AVI_H264, 0)]
    for name, row, flags in cases:
        path = os.path.join(DATA, 'haiku', name)
        if os.path.exists(path):
            write(target, os.path.splitext(name)[0],
                  pieces(b'', avi_chunks(path), 8, 8000) + trailer(175, 143, row, flags))
    for name, info in (('mpeg4_raw.m4v', 0), ('partitioned.m4v', 0x80)):
        path = os.path.join(DATA, 'haiku', name)
        if os.path.exists(path):
            config, vops = split_m4v(open(path, 'rb').read())
            write(target, os.path.splitext(name)[0],
                  pieces(config, vops, 8, 8000) + trailer(175, 143, ROW_QT_MP4V | info, 3 | 4 | 0x40))
    # The older format through the plugin, from the kel1 seeds.
    d = os.path.join(CORPUS, 'kel1')
    if os.path.isdir(d):
        for f in sorted(os.listdir(d))[:2]:
            body = open(os.path.join(d, f), 'rb').read()
            write(target, 'kel1-' + f.split('-')[0] + f.split('-')[1],
                  body[:-4] + trailer(body[-4], body[-3], ROW_QT_KEL1, 2 | 4))


def main():
    setup_corpus()
    mpeg4_corpus('mpeg4')
    div3_corpus('div3')
    kel1_corpus('kel1')
    haiku_corpus('haiku')


if __name__ == '__main__':
    sys.exit(main())
