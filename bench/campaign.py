#!/usr/bin/env python3
"""A seeded campaign of damaged files through two builds of kelo-host.

    bench/campaign.py --base PATH --host PATH [--files N] [--seed S] [--jobs N]
                      [--out DIR] [--writers A,B] [--containers A,B] [--damages A,B]
                      [--points keys|every] [--keys N] [--near N] [--random N] [--frames N] [--variants N]
                      [--no-oracle] [--strict] [--report FILE]

Makes small clean streams afresh (cached in --out, default build/campaign):
FFmpeg's mpeg4 (no B-VOPs, one, two, interlaced with two, quarter pel, four
vectors, key frames a whole second apart, the headers in the container only
(+global_header), video packets), libxvid's (no B-VOPs, and packed B-VOPs),
FFmpeg's msmpeg4 as DivX 3, and our own encoder's, through the library and
through the encoder add-on (plain, and with B-VOPs and quarter pel), each in
every container its writer takes (AVI tagged so the add-ons take it, MP4,
MOV, MKV, raw .m4v), --variants of each with seeded sizes (64x48 to
176x144), lengths (24 to 60 pictures), key frame spans and quantisers.

Then damages seeded copies of them, every kind (--damages): chunks (or a raw
stream's VOPs, or an MP4's, MOV's or MKV's packets) zeroed, with bytes
flipped, removed or emptied; the file cut short, inside a key frame too; key
frames zeroed whole, their second half zeroed, a few bytes flipped partway;
the VOL and GOV headers damaged; AVI idx1 entries wrong (0 bytes, too many,
too few, an empty chunk given bytes, every chunk key, none key); extra VOPs
(a broken header, a whole copy) at a chunk's end. --files N damaged files
(default 1,500) are drawn from every (clean file, kind) pair with the seed;
the clean files are run too.

Every file is decoded whole and from its seek points (the places of its key
frames and those just before and after them, and --random seeded ones; with
--points every, every place to two past the last) through the Haiku plugin
(--pp 0), the BeOS add-on (--pp 0 --api beos) and the library (--via
library), from the file and through a pipe, by both builds. Each run gives its
exit status, the checksum of each picture's luma and the host's own lines.
A build's results are cached per file under --out/cache, keyed by the
checksums of kelo-host and the two decoder add-ons beside it, so a second run
against the same base costs the new side only.

The report:
(a) per build, the seek points whose six runs part (status, pictures or
    words, leaving out what only one path or source says, as
    bench/seek_sweep.py does), or whose pictures are not the whole decode's
    from some picture on;
(b) the files whose pictures, status or words differ between the two builds,
    grouped by what changed, with the first differing line of words;
(c) the clean streams' whole decodes (the library with --idct reference)
    against FFmpeg's (-threads 1 -flags +bitexact -idct int), matched by the
    pictures' times (--no-oracle leaves it out).
Exits 1 when (b) finds any difference (with --strict, when (a) or (c) finds
anything too).
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from collections import defaultdict, Counter
from concurrent.futures import ThreadPoolExecutor, as_completed

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import seek_sweep as sweep  # noqa: E402

SIZES = [(64, 48), (96, 64), (112, 80), (128, 96), (160, 112), (176, 144)]
RATES = ['25', '24', '30']
MPEG4 = ['-c:v', 'mpeg4', '-threads', '1']
XVID = ['-c:v', 'libxvid', '-threads', '1']

# name: (maker, its arguments, containers)
WRITERS = {
    'ff-p': ('ffmpeg', MPEG4 + ['-bf', '0'], 'avi mp4 mov mkv m4v'),
    'ff-b1': ('ffmpeg', MPEG4 + ['-bf', '1'], 'avi mp4 mov mkv m4v'),
    'ff-b2': ('ffmpeg', MPEG4 + ['-bf', '2'], 'avi mp4 mov mkv m4v'),
    'ff-il': ('ffmpeg', MPEG4 + ['-bf', '2', '-flags', '+ildct+ilme'], 'avi mp4 mov mkv m4v'),
    'ff-qpel': ('ffmpeg', MPEG4 + ['-bf', '1', '-flags', '+qpel'], 'avi mp4 mov mkv m4v'),
    'ff-mv4': ('ffmpeg', MPEG4 + ['-bf', '1', '-mbd', 'rd', '-flags', '+mv4'], 'avi mp4 mov mkv m4v'),
    'ff-sec': ('ffmpeg', MPEG4 + ['-bf', '2'], 'avi mp4 mov mkv m4v'),  # -g a whole second
    'ff-gh': ('ffmpeg', MPEG4 + ['-bf', '2', '-flags', '+global_header'], 'avi mp4 mov mkv m4v'),
    'ff-ps': ('ffmpeg', MPEG4 + ['-bf', '1', '-ps', '100'], 'avi mp4 mov mkv m4v'),
    'xvid': ('ffmpeg', XVID + ['-bf', '0'], 'avi mp4 mov mkv m4v'),
    'xvid-b2': ('ffmpeg', XVID + ['-bf', '2'], 'avi mp4 mov mkv m4v'),
    'div3': ('ffmpeg', ['-c:v', 'msmpeg4', '-threads', '1', '-vtag', 'DIV3'], 'avi'),
    'kelo-lib': ('library', [], 'avi mp4 mkv m4v'),
    'kelo-lib-b': ('library', ['--bframes', '--qpel', '--4mv'], 'avi mp4 mkv m4v'),
    'kelo-addon': ('addon', [], 'avi mp4 mkv m4v'),
    'kelo-addon-b': ('addon', ['--panel', 'bframes=1,qpel=1'], 'avi mp4 mkv m4v'),
}
CONTAINERS = ['avi', 'mp4', 'mov', 'mkv', 'm4v']

# The kinds of damage and the containers they apply to ('pkt': MP4, MOV, MKV).
DAMAGES = {
    'zeroed': 'avi m4v pkt', 'flipped': 'avi m4v pkt', 'removed': 'avi m4v pkt', 'emptied': 'avi m4v',
    'truncated': 'avi m4v pkt', 'cut-key': 'avi m4v pkt',
    'key-whole': 'avi m4v pkt', 'key-half': 'avi m4v pkt', 'key-bytes': 'avi m4v pkt',
    'vol': 'avi m4v pkt', 'gov': 'avi m4v pkt',
    'idx-zero': 'avi', 'idx-large': 'avi', 'idx-small': 'avi', 'idx-empty-counts': 'avi',
    'key-all': 'avi', 'key-none': 'avi',
    'extra-broken': 'avi m4v pkt', 'extra-copy': 'avi m4v',
}
PATHS = sweep.PATHS
SOURCES = sweep.SOURCES


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def ffmpeg(*args):
    done = run('ffmpeg', '-hide_banner', '-loglevel', 'error', '-nostdin', '-y', *args)
    if done.returncode:
        raise RuntimeError('ffmpeg ' + ' '.join(args) + ': ' + done.stderr.decode(errors='replace'))


def sha(path, n=16):
    h = hashlib.sha1()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()[:n]


def build_key(host):
    """The checksum of a build: kelo-host and the decoder add-ons beside it."""
    h = hashlib.sha1()
    for name in (host, os.path.join(os.path.dirname(host), 'kelo_decoder'),
                 os.path.join(os.path.dirname(host), 'kelo.decoder')):
        h.update(sha(name, 40).encode() if os.path.exists(name) else b'-')
    return h.hexdigest()[:16]


# ---------------------------------------------------------------- clean streams

def variant(seed, writer, n):
    rng = random.Random(f'{seed}:{writer}:{n}')
    w, h = rng.choice(SIZES)
    rate = rng.choice(RATES)
    count = rng.randint(24, 60)
    # One key frame past the first (two or three a whole second apart for
    # ff-sec): each costs three seek points in every file made from it.
    gop = int(rate) if writer == 'ff-sec' else rng.randint((count + 1) // 2, count - 4)
    return {'size': (w, h), 'rate': rate, 'count': count, 'gop': gop, 'q': rng.randint(3, 8),
            'dx': rng.randint(1, 3), 'dy': rng.randint(0, 2)}


def source(v):
    w, h = v['size']
    return (f"testsrc2=size={w + v['count'] * v['dx'] + 8}x{h + v['count'] * v['dy'] + 8}:rate={v['rate']},"
            f"crop={w}:{h}:x='n*{v['dx']}':y='n*{v['dy']}'")


def probe_packets(path):
    """The video packets of a file: [{'pos', 'size', 'key', 'pts', 'hash'}] in file order."""
    out = run('ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_packets', '-show_data_hash', 'MD5',
              '-of', 'json', path).stdout
    packets = []
    for p in json.loads(out or b'{}').get('packets', []):
        packets.append({'pos': int(p.get('pos', -1)), 'size': int(p['size']), 'key': 'K' in p.get('flags', ''),
                        'pts': int(p['pts']) if 'pts' in p else None, 'hash': p.get('data_hash', '')[4:]})
    return packets


def locate(data, packets):
    """Where each packet's bytes are in data (an MKV's packet position is its block's)."""
    for p in packets:
        at = None
        for skip in range(0, 48):
            start = p['pos'] + skip
            if p['pos'] >= 0 and hashlib.md5(data[start:start + p['size']]).hexdigest() == p['hash']:
                at = start
                break
        p['at'] = at
    return packets


def intra(data, p, mpeg4):
    """Whether a packet is a key frame: its first VOP an I-VOP (MPEG-4), or as
    its container marks it (DivX 3)."""
    if not mpeg4 or p.get('at') is None:
        return p['key']
    at = find_code(data, 0xB6, p['at'], p['at'] + p['size'])
    return at >= 0 and at + 4 < len(data) and data[at + 4] >> 6 == 0


def places(packets):
    """The places of the key frames: their rank among the pictures' times, or
    their order where the container gives no times."""
    if packets and all(p['pts'] is not None for p in packets):
        times = sorted(p['pts'] for p in packets)
        return sorted(times.index(p['pts']) for p in packets if p['key'])
    return [i for i, p in enumerate(packets) if p['key']]


def make_clean(out, seed, writer, n, container, encoder):
    """A clean stream; returns its record (cached with the file)."""
    name = f'{writer}.{n}.{container}'
    path = os.path.join(out, 'clean', name)
    meta_path = path + '.json'
    if os.path.exists(meta_path) and os.path.exists(path):
        return json.load(open(meta_path))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    maker, flags, _ = WRITERS[writer]
    v = variant(seed, writer, n)
    tmp = path + '.tmp.' + container
    if maker == 'ffmpeg':
        extra = []
        if container == 'avi' and writer != 'div3':
            extra = ['-vtag', 'XVID']
        if container in ('mp4', 'mov'):
            extra = ['-movflags', '+faststart']
        if container == 'm4v':
            extra = ['-f', 'm4v']
        ffmpeg('-f', 'lavfi', '-i', source(v), '-frames:v', str(v['count']), *flags, '-g', str(v['gop']),
               '-q:v', str(v['q']), *extra, tmp)
    else:
        y4m = path + '.y4m'
        ffmpeg('-f', 'lavfi', '-i', source(v), '-frames:v', str(v['count']), '-pix_fmt', 'yuv420p', y4m)
        if maker == 'library':
            args = [encoder, 'encode', y4m, '-o', tmp, '-q', '--via', 'library', '--quant', str(v['q']),
                    '--keyint', str(v['gop']), *flags]
        else:
            panel = [f for f in flags if f != '--panel']
            panel = ','.join(['mode=cq', f"qp={max(2, v['q'])}", f"keyint={v['gop'] - 1}"] + panel)
            args = [encoder, 'encode', y4m, '-o', tmp, '-q', '--panel', panel]
        done = run(*args)
        os.remove(y4m)
        if done.returncode:
            raise RuntimeError(' '.join(args) + ': ' + done.stderr.decode(errors='replace'))
    if maker != 'ffmpeg' and container == 'mp4':
        # Our MP4s keep their index after the pictures, which a pipe cannot
        # go back to (the host says so): moved to the front for the pipe.
        ffmpeg('-i', tmp, '-map', '0', '-c', 'copy', '-movflags', '+faststart', path + '.fast.mp4')
        os.replace(path + '.fast.mp4', tmp)
    os.replace(tmp, path)
    data = open(path, 'rb').read()
    if container == 'm4v':  # places as the VOPs come, I-VOPs as key frames
        packets = []
        keys = [i for i, s in enumerate(m4v_spans(data)) if s[3]]
        count = len(m4v_spans(data))
    else:
        packets = locate(data, probe_packets(path))
        for p in packets:
            p['key'] = intra(data, p, writer != 'div3')
        keys, count = places(packets), len(packets)
    meta = {'name': name, 'path': path, 'writer': writer, 'container': container, 'variant': v,
            'mpeg4': writer != 'div3', 'keys': keys or [0], 'count': count or v['count'], 'packets': packets,
            'vol': find_code(data, 0x20) >= 0, 'gov': find_code(data, 0xB3) >= 0}
    json.dump(meta, open(meta_path, 'w'))
    return meta


# ---------------------------------------------------------------- damage

def m4v_units(data):
    """A raw stream's VOPs, each with the headers before it: [(start, vop, key)],
    start where its headers start, vop where its VOP does."""
    codes, at = [], data.find(b'\x00\x00\x01')
    while 0 <= at < len(data) - 4:
        codes.append(at)
        at = data.find(b'\x00\x00\x01', at + 3)
    units, start = [], None
    for i in codes:
        if data[i + 3] == 0xB6:
            units.append((0 if not units else (start if start is not None else i), i, data[i + 4] >> 6 == 0))
            start = None
        elif start is None and units:
            start = i
    return units


def m4v_spans(data):
    units = m4v_units(data)
    ends = [u[0] for u in units[1:]] + [len(data)]
    return [(s, v, e, k) for (s, v, k), e in zip(units, ends)]


def find_code(data, code, start=0, end=None):
    at = data.find(b'\x00\x00\x01' + bytes([code]), start, end)
    return at


def hit_header(body, at):
    """Damages the header whose start code is at: flips bits of its first fields."""
    for i in range(at + 4, min(len(body), at + 7)):
        body[i] ^= 0x5A


def choose(rng, candidates, k):
    return sorted(rng.sample(candidates, min(k, len(candidates)))) if candidates else []


def key_pick(rng, keys):
    """A key frame to damage: a later one where there is one."""
    return rng.choice(keys[1:]) if len(keys) > 1 and rng.random() < 0.75 else keys[0]


def damage_bytes(rng, kind, body):
    """Damages one chunk's bytes for the byte kinds; returns the new bytes."""
    body = bytearray(body)
    if kind in ('zeroed', 'key-whole'):
        body = bytearray(len(body))
    elif kind == 'key-half':
        half = len(body) // 2
        body[half:] = bytes(len(body) - half)
    elif kind in ('flipped', 'key-bytes'):
        if len(body) > 12:
            at = rng.randrange(8, len(body) - 3)
            for i in range(at, at + 3 if kind == 'key-bytes' else at + 4):
                body[i] ^= 0xFF
    return bytes(body)


def damage_avi(rng, data, kind, meta):
    avi = sweep.Avi(data)
    video = avi.video()
    keys = [i for i, c in enumerate(video) if intra(avi.chunks[c][1], {'key': avi.entry(c)[1] & 0x10, 'at': 0,
                                                                      'size': len(avi.chunks[c][1])},
                                                     meta['mpeg4'])] or [0]
    n = len(video)
    picks = choose(rng, list(range(1, n)), rng.randint(1, 3))
    if kind in ('emptied', 'idx-zero', 'idx-large', 'idx-small', 'idx-empty-counts', 'key-all', 'key-none',
                'extra-broken', 'extra-copy', 'zeroed', 'flipped'):
        if kind == 'flipped':  # a few bytes anywhere in the chunk, not only its middle
            for c in picks:
                avi.chunks[video[c]][1] = damage_bytes(rng, kind, avi.chunks[video[c]][1])
        elif not sweep.damage(avi, kind, meta['mpeg4'], picks):
            return None
        return write_avi(avi)
    if kind == 'removed':
        for c in reversed(picks):
            del avi.chunks[video[c]]
            del avi.entries[video[c]]
        return write_avi(avi)
    if kind in ('key-whole', 'key-half', 'key-bytes'):
        c = video[key_pick(rng, keys)]
        avi.chunks[c][1] = damage_bytes(rng, kind, avi.chunks[c][1])
        return write_avi(avi)
    if kind in ('vol', 'gov'):
        code = 0x20 if kind == 'vol' else 0xB3
        for c in ([video[k] for k in keys] if kind == 'gov' else [video[key_pick(rng, keys)], video[0]]):
            body = bytearray(avi.chunks[c][1])
            at = find_code(body, code)
            if at >= 0:
                hit_header(body, at)
                avi.chunks[c][1] = bytes(body)
                return write_avi(avi)
        return None
    if kind in ('truncated', 'cut-key'):
        out = write_avi(avi)
        offsets = chunk_offsets(avi)
        c = video[key_pick(rng, keys)] if kind == 'cut-key' else video[rng.randrange(1, n)]
        size = len(avi.chunks[c][1])
        cut = offsets[c] + 8 + (rng.randrange(1, size) if size > 1 else 0)
        return out[:cut]
    raise SystemExit('unknown damage ' + kind)


def chunk_offsets(avi):
    at, offsets = len(avi.head), []
    for _, body in avi.chunks:
        offsets.append(at)
        at += 8 + len(body) + (len(body) & 1)
    return offsets


def write_avi(avi):
    tmp = tempfile.NamedTemporaryFile(delete=False)
    tmp.close()
    avi.write(tmp.name)
    data = open(tmp.name, 'rb').read()
    os.remove(tmp.name)
    return data


def damage_m4v(rng, data, kind, meta):
    spans = m4v_spans(data)
    keys = [i for i, s in enumerate(spans) if s[3]] or [0]
    n = len(spans)
    picks = choose(rng, list(range(1, n)), rng.randint(1, 3))
    pieces = [bytearray(data[s:e]) for s, _, e, _ in spans]
    head = [v - s for s, v, _, _ in spans]  # where each piece's VOP starts
    if kind in ('zeroed', 'flipped'):
        for c in picks:
            pieces[c][head[c]:] = damage_bytes(rng, kind, pieces[c][head[c]:])
    elif kind == 'removed':
        for c in picks:
            pieces[c] = bytearray()
    elif kind == 'emptied':  # the headers before the VOP stay
        for c in picks:
            pieces[c] = pieces[c][:head[c]]
    elif kind in ('key-whole', 'key-half', 'key-bytes'):
        c = key_pick(rng, keys)
        pieces[c][head[c]:] = damage_bytes(rng, kind, pieces[c][head[c]:])
    elif kind in ('vol', 'gov'):
        code = 0x20 if kind == 'vol' else 0xB3
        done = False
        for c in ([key_pick(rng, keys), 0] if kind == 'vol' else keys):
            at = find_code(pieces[c], code, 0, head[c])
            if at >= 0:
                hit_header(pieces[c], at)
                done = True
                break
        if not done:
            return None
    elif kind in ('truncated', 'cut-key'):
        c = key_pick(rng, keys) if kind == 'cut-key' else rng.randrange(1, n)
        s, v, e, _ = spans[c]
        return data[:v + (rng.randrange(4, e - v) if e - v > 4 else 0)]
    elif kind in ('extra-broken', 'extra-copy'):
        for c in picks:
            vop = bytes(pieces[c][head[c]:])
            pieces[c] += sweep.broken_header(vop) * 3 if kind == 'extra-broken' else vop
    else:
        return None
    return b''.join(pieces)


def damage_packets(rng, data, kind, meta, clean, target):
    """An MP4's, MOV's or MKV's packets damaged in place (removed: dropped
    with FFmpeg's noise filter, times kept)."""
    packets = meta['packets']
    if not packets or any(p.get('at') is None for p in packets):
        return None
    n = len(packets)
    keys = [i for i, p in enumerate(packets) if p['key']] or [0]
    picks = choose(rng, list(range(1, n)), rng.randint(1, 3))
    out = bytearray(data)

    def span(i):
        return packets[i]['at'], packets[i]['at'] + packets[i]['size']

    if kind == 'removed':
        drop = '+'.join(f'eq(n\\,{c})' for c in picks)
        flags = ['-movflags', '+faststart'] if meta['container'] in ('mp4', 'mov') else []
        ffmpeg('-i', clean, '-map', '0:v', '-c', 'copy', '-bsf:v', f'noise=drop={drop}', *flags, target)
        return open(target, 'rb').read()
    if kind in ('zeroed', 'flipped'):
        for c in picks:
            a, b = span(c)
            out[a:b] = damage_bytes(rng, kind, out[a:b])
    elif kind in ('key-whole', 'key-half', 'key-bytes'):
        a, b = span(key_pick(rng, keys))
        out[a:b] = damage_bytes(rng, kind, out[a:b])
    elif kind == 'vol':  # in the configuration or in the stream, whichever comes first
        at = find_code(out, 0x20)
        if at < 0:
            return None
        hit_header(out, at)
    elif kind == 'gov':
        a, b = span(key_pick(rng, keys))
        at = find_code(out, 0xB3, a, b)
        if at < 0:
            return None
        hit_header(out, at)
    elif kind in ('truncated', 'cut-key'):
        a, b = span(key_pick(rng, keys) if kind == 'cut-key' else rng.randrange(1, n))
        return bytes(out[:a + (rng.randrange(1, b - a) if b - a > 1 else 0)])
    elif kind == 'extra-broken':  # a packet's last bytes overwritten with a broken VOP header
        if not meta['mpeg4']:
            return None
        for c in picks:
            a, b = span(c)
            at = find_code(out, 0xB6, a, b)
            if at < 0 or b - at < 32:
                continue
            broken = sweep.broken_header(bytes(out[at:b]))
            out[b - len(broken):b] = broken
    else:
        return None
    return bytes(out)


def make_damaged(out, seed, meta, kind, serial):
    name = f"{meta['name'].rsplit('.', 1)[0]}.{kind}.{serial}.{meta['container']}"
    path = os.path.join(out, 'damaged', name)
    marker = path + '.none'
    if os.path.exists(path):
        return path
    if os.path.exists(marker):
        return None
    os.makedirs(os.path.dirname(path), exist_ok=True)
    rng = random.Random(f'{seed}:{name}')
    data = open(meta['path'], 'rb').read()
    container = meta['container']
    if container == 'avi':
        damaged = damage_avi(rng, data, kind, meta)
    elif container == 'm4v':
        damaged = damage_m4v(rng, data, kind, meta)
    else:
        damaged = damage_packets(rng, data, kind, meta, meta['path'], path + '.tmp.' + container)
        if os.path.exists(path + '.tmp.' + container):
            os.remove(path + '.tmp.' + container)
    if damaged is None or damaged == data:
        open(marker, 'w').close()
        return None
    with open(path + '.tmp', 'wb') as f:
        f.write(damaged)
    os.replace(path + '.tmp', path)
    return path


def applies(kind, meta):
    where = DAMAGES[kind].split()
    container = meta['container']
    if container not in where and not (container in ('mp4', 'mov', 'mkv') and 'pkt' in where):
        return False
    if not meta['mpeg4'] and kind in ('vol', 'gov', 'extra-broken', 'extra-copy'):
        return False
    if kind in ('vol', 'gov'):
        return meta.get(kind, True)
    return True


def corpus(args):
    """The clean records and the damaged files: [(path, record, kind)]."""
    writers = args.writers.split(',') if args.writers else list(WRITERS)
    containers = args.containers.split(',') if args.containers else CONTAINERS
    kinds = args.damages.split(',') if args.damages else list(DAMAGES)
    for name in writers:
        if name not in WRITERS:
            raise SystemExit(f'no writer {name}: ' + ', '.join(WRITERS))
    for name in kinds:
        if name not in DAMAGES:
            raise SystemExit(f'no damage {name}: ' + ', '.join(DAMAGES))
    jobs = [(w, n, c) for w in writers for n in range(args.variants) for c in WRITERS[w][2].split()
            if c in containers]
    with ThreadPoolExecutor(args.jobs) as pool:
        cleans = list(pool.map(lambda j: make_clean(args.out, args.seed, *j, args.base), jobs))
    pairs = [(m, k) for m in cleans for k in kinds if applies(k, m)]
    rng = random.Random(args.seed)
    order, serial, damaged = [], 0, []
    with ThreadPoolExecutor(args.jobs) as pool:
        while len(damaged) < args.files and pairs:
            # Some draws do not apply (no GOV header to damage, say): draw on.
            while len(order) < args.files - len(damaged):
                more = pairs[:]
                rng.shuffle(more)
                order += [(m, k, serial) for m, k in more]
                serial += 1
            drawn, order = order[:args.files - len(damaged)], order[args.files - len(damaged):]
            made = pool.map(lambda d: make_damaged(args.out, args.seed, *d), drawn)
            damaged += [(p, m, k) for p, (m, k, _) in zip(made, drawn) if p]
        if not args.no_oracle:
            list(pool.map(oracle_ffmpeg, cleans))
    files = [(m['path'], m, 'clean') for m in cleans] if 'clean' not in args.skip else []
    files += damaged
    return cleans, files


# ---------------------------------------------------------------- runs

def decode(host, path, way, source, seek, frames, scratch):
    out = os.path.join(scratch, 'out.y4m')
    args = [host, 'decode', '-' if source == 'pipe' else path, '-q', *PATHS[way], '-o', out]
    if seek:
        args += ['--seek', str(seek)]
        if frames:
            args += ['--frames', str(frames)]
    with open(path, 'rb') if source == 'pipe' else open(os.devnull, 'rb') as stdin:
        try:
            done = subprocess.run(args, stdin=stdin, capture_output=True, timeout=120)
            status, err = done.returncode, done.stderr.decode(errors='replace')
        except subprocess.TimeoutExpired:
            status, err = 'timeout', ''
    pictures = sweep.lumas(out) or []
    if os.path.exists(out):
        os.remove(out)
    lines = []
    for line in err.splitlines():
        if line.startswith('kelo-host:'):
            line = line.replace(path, 'INPUT').replace('standard input', 'INPUT').replace(out, 'OUT')
            lines.append(re.sub(r'[\d.]+ pictures/s', '0 pictures/s', line))
    return [status, pictures, lines]


def oracle_ours(host, path, scratch):
    """The library's whole decode with the reference transform: md5 of each 4:2:0 picture."""
    out = os.path.join(scratch, 'ref.y4m')
    done = run(host, 'decode', path, '-q', '--via', 'library', '--idct', 'reference', '-o', out)
    md5s = []
    if os.path.exists(out):
        data = open(out, 'rb').read()
        os.remove(out)
        end = data.find(b'\n')
        header = data[:end].split()
        w = int(next(t for t in header if t.startswith(b'W'))[1:])
        h = int(next(t for t in header if t.startswith(b'H'))[1:])
        size, at = sweep.picture_bytes(w, h, False), end + 1
        while at + 6 + size <= len(data):
            md5s.append(hashlib.md5(data[at + 6:at + 6 + size]).hexdigest())
            at += 6 + size
    return [done.returncode, md5s]


def oracle_ffmpeg(meta):
    """FFmpeg's whole decode of a clean file: [(place or None, md5)], cached beside it."""
    cache = meta['path'] + '.ffmpeg.json'
    if os.path.exists(cache):
        return json.load(open(cache))
    path = meta['path']
    frames = json.loads(run('ffprobe', '-v', 'error', '-threads', '1', '-select_streams', 'v:0', '-show_entries',
                            'frame=pts,best_effort_timestamp', '-of', 'json', path).stdout or b'{}').get('frames', [])
    stamps = [f.get('pts', f.get('best_effort_timestamp')) for f in frames]
    md5 = run('ffmpeg', '-hide_banner', '-loglevel', 'error', '-nostdin', '-threads', '1', '-flags', '+bitexact',
              '-idct', 'int', '-i', path, '-map', '0:v:0', '-fps_mode', 'passthrough', '-pix_fmt', 'yuv420p',
              '-f', 'framemd5', '-').stdout.decode()
    sums = [line.split(',')[-1].strip() for line in md5.splitlines() if line and not line.startswith('#')]
    packets = meta['packets']
    times = sorted(p['pts'] for p in packets if p['pts'] is not None)
    result = []
    for i, s in enumerate(sums):
        t = stamps[i] if i < len(stamps) else None
        result.append([times.index(int(t)) if t is not None and len(times) == len(packets) and int(t) in times
                       else None, s])
    json.dump(result, open(cache, 'w'))
    return result


def points_of(meta, args, name):
    count = meta['count']
    if args.points == 'every':
        return list(range(1, count + 3))
    points = set()
    rng = random.Random(f'{args.seed}:points:{name}')
    later = meta['keys'][1:]
    if args.keys and len(later) > args.keys:
        later = sorted(rng.sample(later, args.keys))
    for k in meta['keys'][:1] + later:
        points.update(range(k - args.near, k + args.near + 1))
    points.update(rng.randint(1, count + 2) for _ in range(args.random))
    return sorted(p for p in points if p >= 1)


def run_key(way, source, seek, frames):
    return f'{way}/{source}/{seek}' + (f'/{frames}' if frames and seek else '')


class Store:
    """One build's cached results, a JSON file per input file."""

    def __init__(self, out, key):
        self.dir = os.path.join(out, 'cache', key)
        os.makedirs(self.dir, exist_ok=True)

    def load(self, digest):
        path = os.path.join(self.dir, digest + '.json')
        return json.load(open(path)) if os.path.exists(path) else {}

    def save(self, digest, results):
        path = os.path.join(self.dir, digest + '.json')
        json.dump(results, open(path + '.tmp', 'w'))
        os.replace(path + '.tmp', path)


def run_all(args, files, builds):
    """Runs what the caches lack; returns {build key: {path: results}}."""
    scratch = tempfile.mkdtemp(prefix='kelo_campaign_', dir='/dev/shm' if os.path.isdir('/dev/shm') else None)
    results = {key: {} for key in builds}
    pending = {}
    tasks = []
    lacking = set()
    for key, host in builds.items():
        store = Store(args.out, key)
        for path, meta, kind in files:
            digest = sha(path)
            have = store.load(digest)
            results[key][path] = have
            want = [(w, s, 0) for w in PATHS for s in SOURCES]
            want += [(w, s, p) for p in points_of(meta, args, os.path.basename(path)) for w in PATHS for s in SOURCES]
            missing = [t for t in want if run_key(*t, args.frames) not in have]
            if kind == 'clean' and not args.no_oracle and 'oracle' not in have:
                missing.append('oracle')
            if missing and args.cached_only:
                lacking.add(path)
            elif missing:
                pending[(key, path)] = [len(missing), store, digest]
                tasks += [(key, host, path, t) for t in missing]
    started = time.time()

    def one(task):
        key, host, path, what = task
        where = tempfile.mkdtemp(dir=scratch)
        try:
            if what == 'oracle':
                return task, oracle_ours(host, path, where)
            return task, decode(host, path, *what, args.frames, where)
        finally:
            shutil.rmtree(where, ignore_errors=True)

    done = 0
    try:
        with ThreadPoolExecutor(args.jobs) as pool:
            for future in as_completed([pool.submit(one, t) for t in tasks]):
                (key, host, path, what), result = future.result()
                results[key][path]['oracle' if what == 'oracle' else run_key(*what, args.frames)] = result
                entry = pending[(key, path)]
                entry[0] -= 1
                if entry[0] == 0:
                    entry[1].save(entry[2], results[key][path])
                done += 1
                if args.progress and done % 2000 == 0:
                    rate = done / (time.time() - started)
                    print(f'  {done} of {len(tasks)} runs, {rate:.1f} a second', file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return results, len(tasks), lacking


# ---------------------------------------------------------------- report

def outcome(result, source, words_too=True):
    status, pictures, lines = result
    if source == 'pipe':  # some lines name standard input '-'
        lines = [re.sub(r'(?<= )-(?=[ :;,]|$)', 'INPUT', line) for line in lines]
    said = sweep.words('\n'.join(lines), 'INPUT') if words_too else ()
    return status, tuple(pictures), said


def one_outcome(meta, path, results, args):
    """The seek points (0: the whole decode) whose six runs part or whose
    pictures are not the whole decode's: [(point, what, outcomes)]."""
    wrong = []
    whole = tuple(results[run_key('library', 'file', 0, 0)][1])
    for point in [0] + points_of(meta, args, os.path.basename(path)):
        outcomes = {(w, s): outcome(results[run_key(w, s, point, args.frames)], s, not args.no_words)
                    for w in PATHS for s in SOURCES}
        first = outcomes[('haiku', 'file')]
        what = []
        if any(o[0] != first[0] for o in outcomes.values()):
            what.append('status')
        if any(o[1] != first[1] for o in outcomes.values()):
            what.append('pictures')
        if any(o[2] != first[2] for o in outcomes.values()):
            what.append('words')
        pictures = first[1]
        if args.frames and point:
            suffix = not pictures or any(whole[k:k + len(pictures)] == pictures for k in range(len(whole)))
        else:
            suffix = not pictures or (len(pictures) <= len(whole) and whole[len(whole) - len(pictures):] == pictures)
        if not suffix:
            what.append('not-whole')
        if what:
            wrong.append((point, what, outcomes))
    return wrong


def describe(o, whole):
    status, pictures, said = o
    where = {h: i for i, h in reversed(list(enumerate(whole)))}
    span = f'{where.get(pictures[0], "?")}..{where.get(pictures[-1], "?")}' if pictures else '-'
    return f'status {status}, {len(pictures)} pictures ({span}): ' + ' | '.join(said)


def host_diff(a, b):
    """What differs between two builds' results for a file: {kind: first example}."""
    kinds = {}
    for key in sorted(set(a) & set(b)):
        if key == 'oracle':
            if a[key] != b[key]:
                kinds.setdefault('pictures', (key, 'the reference transform\'s decode'))
            continue
        (sa, pa, la), (sb, pb, lb) = a[key], b[key]
        if sa != sb:
            kinds.setdefault('status', (key, f'{sa} -> {sb}'))
        if pa != pb:
            kinds.setdefault('pictures', (key, f'{len(pa)} -> {len(pb)} pictures'
                                          + ('' if len(pa) != len(pb) else
                                             f', first differing {next(i for i in range(len(pa)) if pa[i] != pb[i])}')))
        if la != lb:
            i = next((i for i in range(max(len(la), len(lb)))
                      if i >= len(la) or i >= len(lb) or la[i] != lb[i]), 0)
            kinds.setdefault('words', (key, f'{la[i] if i < len(la) else "-"}  ->  {lb[i] if i < len(lb) else "-"}'))
    return kinds


def oracle_check(meta, ours):
    """The clean file's library decode against FFmpeg's: a problem or ''."""
    status, mine = ours
    theirs = oracle_ffmpeg(meta)
    if not theirs:
        return 'FFmpeg decodes no picture'
    if status != 0:
        return f'status {status}'
    if all(place is not None for place, _ in theirs) and len(theirs) != len(mine):
        wrong = [place for place, s in theirs if place >= len(mine) or mine[place] != s]
        matched = f'matched by time ({len(theirs)} of FFmpeg\'s, {len(mine)} of ours)'
    else:
        wrong = [i for i, (_, s) in enumerate(theirs) if i >= len(mine) or mine[i] != s]
        matched = ''
        if len(theirs) != len(mine):
            return (f'{len(mine)} pictures, FFmpeg {len(theirs)}; in order, '
                    + (f'from picture {wrong[0]} on they differ' if wrong else 'FFmpeg\'s are the first of ours'))
    if wrong:
        return f'pictures {",".join(map(str, wrong[:10]))}{"..." if len(wrong) > 10 else ""} differ {matched}'
    return ''


def label(meta, kind):
    return f"{meta['writer']}/{meta['container']}/{kind}"


def report(args, files, builds, results, out):
    base, host = builds
    failures = 0
    for key in dict.fromkeys(builds):
        side = 'base and host (one build)' if base == host else ('base' if key == base else 'host')
        wrong_files = 0
        counts = Counter()
        by_group = Counter()
        lines = []
        total = 0
        for path, meta, kind in files:
            res = results[key][path]
            wrong = one_outcome(meta, path, res, args)
            total += 1 + len(points_of(meta, args, os.path.basename(path)))
            if not wrong:
                continue
            wrong_files += 1
            whole = tuple(res[run_key('library', 'file', 0, 0)][1])
            lines.append(f'{os.path.basename(path)} ({label(meta, kind)}): '
                         + ', '.join(f'{p}:{"+".join(w)}' for p, w, _ in wrong))
            for point, what, outcomes in wrong:
                counts['+'.join(what)] += 1
                by_group[(meta['writer'], meta['container'], kind, '+'.join(what))] += 1
                if args.verbose:
                    lines.append(f'  --seek {point}' if point else '  whole decode')
                    seen = {}
                    for k, o in outcomes.items():
                        seen.setdefault(o, []).append('/'.join(k))
                    for o, ks in seen.items():
                        lines.append(f'    {", ".join(ks)}: {describe(o, whole)}')
        npoints = sum(counts.values())
        print(f'(a) {side}: {npoints} of {total} seek points (the whole decode among them) part or are not the '
              f'whole decode\'s, in {wrong_files} of {len(files)} files', file=out)
        for what, n in counts.most_common():
            print(f'    {n:6} {what}', file=out)
        if npoints:
            print('    by writer, container and damage:', file=out)
            for (w, c, k, what), n in sorted(by_group.items()):
                print(f'    {n:6} {w}/{c}/{k}: {what}', file=out)
            print('    files (point:what):', file=out)
            for line in lines:
                print('    ' + line, file=out)
        if args.strict:
            failures += npoints
    # (b)
    if base == host:
        print('(b) base and host are the same build: no file differs between them', file=out)
    else:
        groups = defaultdict(list)
        for path, meta, kind in files:
            for what, (where, first) in host_diff(results[base][path], results[host][path]).items():
                groups[what].append((os.path.basename(path), label(meta, kind), where, first))
        n = len({f for g in groups.values() for f, *_ in g})
        print(f'(b) {n} of {len(files)} files differ between base and host', file=out)
        for what in ('pictures', 'status', 'words'):
            if what in groups:
                print(f'    {what}: {len(groups[what])} files', file=out)
                for name, lab, where, first in groups[what]:
                    print(f'      {name} ({lab}) {where}: {first}', file=out)
        failures += n
    # (c)
    if not args.no_oracle:
        problems = []
        cleans = [(p, m) for p, m, k in files if k == 'clean']
        for path, meta in cleans:
            problem = oracle_check(meta, results[host][path]['oracle'])
            if problem:
                problems.append(f'{meta["name"]}: {problem}')
        print(f'(c) host: {len(cleans) - len(problems)} of {len(cleans)} clean streams decode as FFmpeg does',
              file=out)
        for line in problems:
            print('    ' + line, file=out)
        if args.strict:
            failures += len(problems)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--base', required=True, help='the build compared against (its kelo-host)')
    parser.add_argument('--host', required=True, help='the build under test (its kelo-host)')
    parser.add_argument('--files', type=int, default=1500, help='damaged files (default 1500)')
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--jobs', type=int, default=os.cpu_count())
    parser.add_argument('--out', default='build/campaign', help='streams and caches (default build/campaign)')
    parser.add_argument('--variants', type=int, default=2, help='clean streams of each writer and container')
    parser.add_argument('--writers', default='', help='only these writers: ' + ','.join(WRITERS))
    parser.add_argument('--containers', default='', help='only these containers: ' + ','.join(CONTAINERS))
    parser.add_argument('--damages', default='', help='only these kinds of damage: ' + ','.join(DAMAGES))
    parser.add_argument('--skip', default='', help='clean: leave the clean files out of the runs')
    parser.add_argument('--points', choices=('keys', 'every'), default='keys',
                        help='keys (default): each key frame\'s place and those next to it; every: every place')
    parser.add_argument('--keys', type=int, default=2,
                        help='key frames past the first whose places are sought, seeded (default 2; 0: all)')
    parser.add_argument('--near', type=int, default=1,
                        help='places on either side of each key frame\'s that are sought too (default 1)')
    parser.add_argument('--random', type=int, default=1, help='seeded random seek points a file (default 1)')
    parser.add_argument('--frames', type=int, default=0, help='--frames N with every seek')
    parser.add_argument('--no-words', action='store_true', help='(a) compares statuses and pictures only')
    parser.add_argument('--no-oracle', action='store_true', help='leave out FFmpeg\'s decode of the clean streams')
    parser.add_argument('--strict', action='store_true', help='exit 1 on (a) and (c) findings too')
    parser.add_argument('--verbose', action='store_true', help='(a): every run of each seek point that parts')
    parser.add_argument('--progress', action='store_true', help='a line on standard error every 2,000 runs')
    parser.add_argument('--cached-only', action='store_true',
                        help='run nothing: report on the files whose runs are all cached')
    parser.add_argument('--make-only', action='store_true', help='make the streams and say how many runs they take')
    parser.add_argument('--report', default='', help='write the report here too')
    args = parser.parse_args()
    for host in (args.base, args.host):
        if not os.access(host, os.X_OK):
            raise SystemExit(f'no {host}')
    os.makedirs(args.out, exist_ok=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # the scratch folder goes, the cache stays
    started = time.time()
    cleans, files = corpus(args)
    made = time.time()
    if args.make_only:
        points = sum(1 + len(points_of(m, args, os.path.basename(p))) for p, m, _ in files)
        print(f'{len(cleans)} clean streams, {len(files)} files to run, {points * 6} runs a build '
              f'({made - started:.0f} s)')
        return 0
    key_base, key_host = build_key(args.base), build_key(args.host)
    builds = {key_base: args.base, key_host: args.host}  # one entry when both are one build
    results, runs, lacking = run_all(args, files, builds)
    ran = time.time()
    if lacking:
        print(f'--cached-only: {len(lacking)} files whose runs are not all cached are left out', file=sys.stderr)
        files = [f for f in files if f[0] not in lacking]

    class Tee:
        def __init__(self, *outs):
            self.outs = outs

        def write(self, text):
            for o in self.outs:
                o.write(text)

        def flush(self):
            pass

    sink = open(args.report, 'w') if args.report else None
    out = Tee(sys.stdout, sink) if sink else sys.stdout
    kinds = Counter(k for _, _, k in files)
    print(f'campaign seed {args.seed}: {len(cleans)} clean streams, {len(files) - kinds["clean"]} damaged files '
          f'({", ".join(f"{k} {n}" for k, n in sorted(kinds.items()) if k != "clean")})', file=out)
    print(f'base {args.base} ({key_base}), host {args.host} ({key_host}); {runs} runs made, the rest cached; '
          f'streams {made - started:.0f} s, runs {ran - made:.0f} s', file=out)
    failures = report(args, files, (key_base, key_host), results, out)
    print(f'{time.time() - started:.0f} s in all', file=out)
    if sink:
        sink.close()
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
