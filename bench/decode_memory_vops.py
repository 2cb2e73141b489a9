#!/usr/bin/env python3
"""Peak resident memory of a whole decode against the track's length, for a
track whose every chunk carries an extra VOP: the same pictures at SHORT and
at LONG chunks, through the Haiku plugin, the BeOS add-on and the library,
from a file.

    bench/decode_memory_vops.py [--host PATH] [--out DIR] [--short N] [--long N] [--extra broken|whole|none]

The stream is FFmpeg's MPEG-4 at 64x64 with two B-VOPs and a key frame every
12 pictures (testsrc2, -q:v 4), tagged XVID so that the add-ons take it,
SHORT pictures copied over and over to LONG; then every chunk gets an extra
VOP: with --extra broken (the default) a copy of the first 8 bytes of its last
VOP whose marker bit after the time base is cleared (a VOP header that does
not read whole), with whole a copy of its last VOP. The peak is the maximum
resident set size of the one kelo-host process (GNU time's %M). A decode
that keeps nothing for the extra VOPs peaks at about the same size for both
lengths. HOST=path (or --host) measures another build of kelo-host, its
add-ons next to it.
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from seek_sweep import Avi, add_extra_vops  # noqa: E402


def make(out, short, long, extra):
    base = os.path.join(out, f'vops_64x64_{short}.avi')
    if not os.path.exists(base):
        subprocess.run(['ffmpeg', '-hide_banner', '-loglevel', 'error', '-nostdin', '-f', 'lavfi', '-i',
                        'testsrc2=size=64x64:rate=25', '-frames:v', str(short), '-c:v', 'mpeg4', '-bf', '2', '-g',
                        '12', '-q:v', '4', '-vtag', 'XVID', '-threads', '1', '-y', base], check=True)
    looped = os.path.join(out, f'vops_64x64_{long}.avi')
    if not os.path.exists(looped):
        subprocess.run(['ffmpeg', '-hide_banner', '-loglevel', 'error', '-nostdin', '-stream_loop',
                        str(long // short - 1), '-i', base, '-c', 'copy', '-y', looped], check=True)
    paths = []
    for source, n in ((base, short), (looped, long)):
        target = os.path.join(out, f'vops_64x64_{n}_{extra}.avi')
        if extra == 'none':
            target = source
        elif not os.path.exists(target):
            avi = Avi(open(source, 'rb').read())
            for c in avi.video():
                add_extra_vops(avi, c, extra == 'broken', 1)
            avi.write(target)
        paths.append(target)
    return paths


def peak(host, way, path):
    """GNU time's maximum resident set size (%M, KiB) of the one kelo-host
    process, and the first line it said."""
    options = {'haiku': [], 'beos': ['--api', 'beos'], 'library': ['--via', 'library']}[way]
    with tempfile.NamedTemporaryFile('r') as report:
        done = subprocess.run(['/usr/bin/time', '-f', '%M', '-o', report.name, host, 'decode', path, '-q', *options,
                               '-o', '/dev/null'], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        kib = int(report.read().split()[-1])
    said = done.stderr.strip().splitlines()
    return kib, said[0] if said else ''


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--host', default=os.environ.get('HOST', 'build/kelo-host'))
    parser.add_argument('--out', default='build/bench-streams')
    parser.add_argument('--short', type=int, default=5000)
    parser.add_argument('--long', type=int, default=80000)
    parser.add_argument('--extra', choices=('broken', 'whole', 'none'), default='broken')
    args = parser.parse_args()
    if args.long % args.short:
        raise SystemExit('LONG must be a multiple of SHORT')
    os.makedirs(args.out, exist_ok=True)
    short, long = make(args.out, args.short, args.long, args.extra)
    print(f'{args.host}, 64x64, an extra VOP ({args.extra}) in every chunk')
    print(f'| way | {args.short} chunks (MB) | {args.long} chunks (MB) | growth (MB) |')
    print('|---|---|---|---|')
    for way in ('haiku', 'beos', 'library'):
        a, said = peak(args.host, way, short)
        b, _ = peak(args.host, way, long)
        print(f'| {way} | {a / 1024:.1f} | {b / 1024:.1f} | {(b - a) / 1024:+.1f} |')
        print(f'  ({said})', file=sys.stderr)


if __name__ == '__main__':
    main()
