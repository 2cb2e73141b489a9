#!/usr/bin/env python3
"""Every seek point of damaged files, through every decode path, from a file
and from a pipe: one outcome per seek point.

    bench/seek_sweep.py [--host PATH] [--jobs N] [--out DIR] [--only NAME,...]
                        [--frames N] [--no-words] [--quiet] [FILE ...]

Makes small streams afresh (--out, default build/bench-streams/seek-sweep):
DivX 3 (FFmpeg's msmpeg4), FFmpeg's MPEG-4 with two B-VOPs, progressive and
interlaced, and libxvid's packed B-VOPs, each 48 pictures of 176x144 with a
key frame every 12 in an AVI tagged so that the add-ons take it; then damages
copies of each: chunks zeroed, emptied or with bytes flipped, idx1 entries
giving a chunk 0 bytes, too many or too few, the index's key flags (every
chunk key, key chunks not key), and chunks carrying extra VOPs (broken ones,
whose marker bit is cleared, and a whole copy of the chunk's VOP), chunks
dropped from movi and idx1 (the header still counting them), key chunks half
zeroed, and the file cut inside a key chunk. FILE
arguments add files of one's own (the findings of an issue, say).

For each file it decodes the whole track (the library from the file), then
asks for every seek point from 1 to past its last place through the Haiku
plugin, the BeOS add-on and the library (--pp 0 for the add-ons), from the
file and through a pipe, and compares what each run gives: its status, its
picture count, its pictures (the luma planes: the add-ons write 4:2:2, the
library 4:2:0) and its own lines (with what only a path or a source says
left out: the add-ons' decode rate, deblocking levels and time stamp check,
and the line on a damaged index, which a pipe never reads). A seek point is
counted wrong where the six runs part, or where the pictures are not the
whole decode's from some picture on (a seek writes the whole decode's
pictures from the first whose place on the track is the one asked for).
--frames N asks every seek for N pictures at most; --no-words compares the
statuses and the pictures alone. Prints one line per file
and the seek points that part; exits 1 when any do.
"""
import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

PATHS = {
    'haiku': ['--pp', '0'],
    'beos': ['--pp', '0', '--api', 'beos'],
    'library': ['--via', 'library'],
}
SOURCES = ('file', 'pipe')
SRC = "testsrc2=size=480x360:rate=25,crop=176:144:x='n*3':y='n*2'"


def ffmpeg(*args):
    subprocess.run(['ffmpeg', '-hide_banner', '-loglevel', 'error', '-nostdin', *args], check=True)


def make_sources(out):
    """The clean streams: name -> path."""
    common = ['-f', 'lavfi', '-i', SRC, '-frames:v', '48', '-g', '12', '-threads', '1']
    specs = {
        'div3': ['-c:v', 'msmpeg4', '-vtag', 'DIV3', '-q:v', '4'],
        'mpeg4': ['-c:v', 'mpeg4', '-bf', '2', '-vtag', 'XVID', '-q:v', '4'],
        'mpeg4il': ['-c:v', 'mpeg4', '-bf', '2', '-flags', '+ildct+ilme', '-top', '1', '-vtag', 'XVID',
                    '-q:v', '4'],
        'xvid': ['-c:v', 'libxvid', '-bf', '2', '-q:v', '4', '-vtag', 'XVID'],
    }
    paths = {}
    for name, flags in specs.items():
        path = os.path.join(out, name + '.avi')
        if not os.path.exists(path):
            ffmpeg(*common, *flags, '-y', path)
        paths[name] = path
    return paths


class Avi:
    """An AVI's movi chunks and idx1 entries, to damage and write back."""

    def __init__(self, data):
        self.data = bytearray(data)
        movi = self.data.index(b'movi')
        self.movi_list = movi - 8  # the LIST header of movi
        pos = movi + 4
        self.chunks = []  # [tag, bytes] in file order, video and others
        while pos + 8 <= len(self.data):
            tag = bytes(self.data[pos:pos + 4])
            size = struct.unpack('<I', self.data[pos + 4:pos + 8])[0]
            if tag == b'LIST':
                pos += 12
                continue
            if tag == b'idx1':
                break
            self.chunks.append([tag, bytes(self.data[pos + 8:pos + 8 + size])])
            pos += 8 + size + (size & 1)
        self.idx1 = pos
        size = struct.unpack('<I', self.data[pos + 4:pos + 8])[0]
        self.entries = [list(struct.unpack('<4sIII', self.data[e:e + 16])) for e in range(pos + 8, pos + 8 + size, 16)]
        self.tail = bytes(self.data[pos + 8 + size:])
        self.head = bytes(self.data[:movi + 4])
        self.base = self.entries[0][2] - (movi + 4) if self.entries else 4 - 4
        self.cut = None  # the chunk inside which the file ends, half-way through its bytes

    def video(self):
        """The indexes (into chunks) of the video chunks."""
        return [i for i, (tag, _) in enumerate(self.chunks) if tag[2:] in (b'dc', b'db')]

    def keys(self):
        """The indexes of the video chunks the index marks key, but for placeholders (a few bytes)."""
        return [c for c in self.video() if self.entries[c][1] & 0x10 and len(self.chunks[c][1]) > 16]

    def entry(self, chunk):
        """The idx1 entry of chunks[chunk] (entries follow the chunks in order)."""
        return self.entries[chunk]

    def write(self, path):
        movi = bytearray()
        at = len(self.head)
        offsets = []
        for tag, body in self.chunks:
            offsets.append(at)
            movi += tag + struct.pack('<I', len(body)) + body + (b'\0' if len(body) & 1 else b'')
            at += 8 + len(body) + (len(body) & 1)
        out = bytearray(self.head) + movi
        out[self.movi_list + 4:self.movi_list + 8] = struct.pack('<I', len(movi) + 4)
        idx = bytearray()
        for i, (tag, flags, _, size) in enumerate(self.entries):
            idx += struct.pack('<4sIII', tag, flags, offsets[i] + self.base, size)
        out += b'idx1' + struct.pack('<I', len(idx)) + idx + self.tail
        out[4:8] = struct.pack('<I', len(out) - 8)
        if self.cut is not None:
            out = out[:offsets[self.cut] + 8 + len(self.chunks[self.cut][1]) // 2]
        open(path, 'wb').write(out)


def vop_starts(body):
    return [i for i in range(len(body) - 3) if body[i:i + 4] == b'\x00\x00\x01\xb6']


def broken_header(vop):
    """The first 8 bytes of a VOP, its marker bit after the time base cleared:
    a VOP header that does not read whole."""
    copy = bytearray(vop[:8])
    bit = lambda n: (copy[n // 8] >> (7 - n % 8)) & 1
    at = 34  # past the start code and the coding type
    while bit(at):  # modulo_time_base
        at += 1
    at += 1
    copy[at // 8] &= ~(0x80 >> (at % 8)) & 0xFF
    return bytes(copy)


def add_extra_vops(avi, c, broken, copies):
    """Ends chunks[c] in copies of its last VOP: whole ones, or with broken
    the first 8 bytes of it whose marker bit after the time base is cleared."""
    body = avi.chunks[c][1]
    starts = vop_starts(body)
    if not starts:
        return
    vop = body[starts[-1]:]
    avi.chunks[c][1] = body + (broken_header(vop) if broken else vop) * copies
    avi.entry(c)[3] = len(avi.chunks[c][1])


def damage(avi, kind, mpeg4, picks=(5, 17, 30)):
    """Damages avi in place (the video chunks numbered picks, counted from 0);
    False when the kind does not apply."""
    video = avi.video()
    picks = [video[n] for n in picks if n < len(video)]
    if kind == 'zeroed':
        for c in picks:
            avi.chunks[c][1] = bytes(len(avi.chunks[c][1]))
    elif kind == 'emptied':
        for c in picks:
            avi.chunks[c][1] = b''
            avi.entry(c)[3] = 0
    elif kind == 'flipped':
        for c in picks:
            body = bytearray(avi.chunks[c][1])
            for i in range(len(body) // 2, min(len(body), len(body) // 2 + 4)):
                body[i] ^= 0xFF
            avi.chunks[c][1] = bytes(body)
    elif kind == 'idx-zero':
        for c in picks[:1]:
            avi.entry(c)[3] = 0
    elif kind == 'idx-large':
        for c in picks:
            avi.entry(c)[3] += 64
    elif kind == 'idx-small':
        for c in picks:
            avi.entry(c)[3] //= 2
    elif kind == 'idx-empty-counts':
        # An empty chunk after each damaged one, whose entry says it holds bytes.
        for c in reversed(picks):
            avi.chunks.insert(c + 1, [avi.chunks[c][0], b''])
            avi.entries.insert(c + 1, [avi.entries[c][0], 0, 0, 16])
    elif kind == 'key-all':
        for c in video:
            avi.entry(c)[1] |= 0x10
    elif kind == 'key-none':
        for c in video[1:]:
            avi.entry(c)[1] &= ~0x10
    elif kind == 'dropped':
        # Chunks removed from movi and idx1, the header still counting them.
        for c in reversed(picks):
            del avi.chunks[c]
            del avi.entries[c]
    elif kind == 'key-halfzero':
        # The second half of the second and the fourth key chunk zeroed: the
        # key picture decodes part-way down (a packed B-VOP after it is lost).
        for c in avi.keys()[1:4:2]:
            body = avi.chunks[c][1]
            avi.chunks[c][1] = body[:len(body) // 2] + bytes(len(body) - len(body) // 2)
    elif kind == 'key-cut':
        # The file ends half-way through the second key chunk.
        keys = avi.keys()
        if len(keys) < 2:
            return False
        avi.cut = keys[1]
    elif kind in ('extra-broken', 'extra-copy'):
        if not mpeg4:
            return False
        for c in picks:
            add_extra_vops(avi, c, kind == 'extra-broken', 3 if kind == 'extra-broken' else 1)
    else:
        raise SystemExit('unknown damage ' + kind)
    return True


DAMAGES = ['zeroed', 'emptied', 'flipped', 'idx-zero', 'idx-large', 'idx-small', 'idx-empty-counts', 'key-all',
           'key-none', 'extra-broken', 'extra-copy', 'dropped', 'key-halfzero', 'key-cut']


def make_damaged(out, sources):
    files = []
    for name, path in sources.items():
        files.append(path)
        for kind in DAMAGES:
            target = os.path.join(out, f'{name}-{kind}.avi')
            if not os.path.exists(target):
                avi = Avi(open(path, 'rb').read())
                if not damage(avi, kind, name != 'div3'):
                    continue
                avi.write(target)
            files.append(target)
    return files


def picture_bytes(w, h, yuyv):
    """The bytes of a y4m picture: chroma planes round odd sizes up."""
    cw = (w + 1) // 2
    return h * (w + 2 * cw) if yuyv else w * h + 2 * cw * ((h + 1) // 2)


def lumas(path):
    try:
        data = open(path, 'rb').read()
    except OSError:
        return None
    end = data.find(b'\n')
    if end < 0:
        return []
    header = data[:end].split()
    w = int(next(t for t in header if t.startswith(b'W'))[1:])
    h = int(next(t for t in header if t.startswith(b'H'))[1:])
    size = picture_bytes(w, h, b'C422' in header)
    out, at = [], end + 1
    while at + 6 + size <= len(data):
        out.append(hashlib.md5(data[at + 6:at + 6 + w * h]).hexdigest()[:12])
        at += 6 + size
    return out


def words(err, name):
    """The host's own lines, without what only one path says."""
    out = []
    for line in err.splitlines():
        if not line.startswith('kelo-host:'):
            continue
        line = line.replace(' through the library', '')
        line = re.sub(r'; \d+ time stamps? checked, \d+ wrong', '', line)
        line = re.sub(r'; [\d.]+ pictures/s; post-processing levels used: [^;]*', '', line)
        line = re.sub(r' into \S+', ' into OUT', line)
        line = line.replace('standard input', 'INPUT').replace(name, 'INPUT')
        line = re.sub(r'(could be decoded[^:]*):.*', r'\1', line)
        if 'stamped' in line:  # the add-ons' stamp check: its words are its own
            continue
        if 'but its index is damaged' in line:  # a pipe reads no index
            continue
        out.append(line)
    return tuple(out)


def run(host, path, way, source, seek, scratch, frames=0):
    out = os.path.join(scratch, f'{os.path.basename(path)}.{way}.{source}.{seek}.y4m')
    args = [host, 'decode', '-' if source == 'pipe' else path, '-q', *PATHS[way], '-o', out]
    if seek:
        args += ['--seek', str(seek)]
    if frames and seek:
        args += ['--frames', str(frames)]
    with open(path, 'rb') if source == 'pipe' else open(os.devnull, 'rb') as stdin:
        done = subprocess.run(args, stdin=stdin, capture_output=True, text=True, errors='replace')
    pictures = lumas(out)
    if os.path.exists(out):
        os.remove(out)
    return done.returncode, tuple(pictures or ()), words(done.stderr, path)


def parting(results, whole, last, frames, words_too=True, points=None):
    """The seek points 1 to last whose six runs (results: (way, source,
    seek) -> outcome) part, or whose pictures are not the whole decode's from
    some picture on: (seek, outcomes, suffix)."""
    wrong = []
    for seek in (range(1, last + 1) if points is None else [p for p in points if 0 < p <= last]):
        outcomes = {(w, s): results[(w, s, seek)] if words_too else results[(w, s, seek)][:2] + ((),)
                    for w in PATHS for s in SOURCES}
        first = outcomes[('haiku', 'file')]
        parted = any(o != first for o in outcomes.values())
        pictures = first[1]
        if frames:  # some of the whole decode's pictures in a row
            suffix = not pictures or any(whole[k:k + len(pictures)] == pictures for k in range(len(whole)))
        else:
            suffix = not pictures or (len(pictures) <= len(whole) and whole[len(whole) - len(pictures):] == pictures)
        if parted or not suffix:
            wrong.append((seek, outcomes, suffix))
    return wrong


def sweep(host, path, jobs, scratch, frames, words_too=True):
    status, whole, said = run(host, path, 'library', 'file', 0, scratch)
    last = len(whole) + 4
    tasks = [(way, source, seek) for seek in range(1, last + 1) for way in PATHS for source in SOURCES]
    with ThreadPoolExecutor(jobs) as pool:
        results = dict(zip(tasks, pool.map(lambda t: run(host, path, *t, scratch, frames), tasks)))
    return status, whole, said, parting(results, whole, last, frames, words_too)


def describe(outcome, whole):
    status, pictures, said = outcome
    where = {h: i for i, h in reversed(list(enumerate(whole)))}
    span = f'{where.get(pictures[0], "?")}..{where.get(pictures[-1], "?")}' if pictures else '-'
    return f'status {status}, {len(pictures)} pictures ({span}): ' + ' | '.join(said)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--host', default='build/kelo-host')
    parser.add_argument('--jobs', type=int, default=4)
    parser.add_argument('--out', default='build/bench-streams/seek-sweep')
    parser.add_argument('--only', default='', help='only the made files whose names hold one of these')
    parser.add_argument('--quiet', action='store_true', help='one line per file')
    parser.add_argument('--frames', type=int, default=0, help='--frames N with every seek')
    parser.add_argument('--no-words', action='store_true', help='compare status and pictures only')
    parser.add_argument('files', nargs='*')
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    files = make_damaged(args.out, make_sources(args.out))
    if args.only:
        files = [f for f in files if any(n in os.path.basename(f) for n in args.only.split(','))]
    files += args.files
    scratch = tempfile.mkdtemp()
    total = points = 0
    try:
        for path in files:
            status, whole, said, wrong = sweep(args.host, path, args.jobs, scratch, args.frames, not args.no_words)
            points += len(whole) + 4
            total += len(wrong)
            print(f'{os.path.basename(path)}: whole decode status {status}, {len(whole)} pictures; '
                  f'{len(wrong)} of {len(whole) + 4} seek points part', flush=True)
            if args.quiet:
                continue
            for seek, outcomes, suffix in wrong:
                print(f'  --seek {seek}' + ('' if suffix else ' (not the whole decode\'s pictures)'))
                seen = {}
                for key, outcome in outcomes.items():
                    seen.setdefault(outcome, []).append('/'.join(key))
                for outcome, keys in seen.items():
                    print(f'    {", ".join(keys)}: {describe(outcome, whole)}')
    finally:
        shutil.rmtree(scratch)
    print(f'{total} of {points} seek points part, in {len(files)} files')
    return 1 if total else 0


if __name__ == '__main__':
    sys.exit(main())
