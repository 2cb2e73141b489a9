#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ from the committed test
fixtures. Run from anywhere; needs only python3. The seeds are kept small: a
few chunks per stream, so that the fuzzer starts from every stream feature the
fixtures show without carrying whole files."""
import hashlib
import os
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


def main():
    setup_corpus()


if __name__ == '__main__':
    sys.exit(main())
