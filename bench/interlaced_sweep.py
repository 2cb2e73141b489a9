#!/usr/bin/env python3
"""Interlaced B-VOP streams of FFmpeg and libxvid through kelo-host against their writers' own decodes.

    bench/interlaced_sweep.py [--build build] [--jobs 4] [--points keys|every]
                              [--frames 3] [--grid full|quick] [--family ffmpeg|xvid|both]
                              [--forms m4v,avi,mkv,mp4] [--only TEXT] [--keep DIR]

FFmpeg's streams: its mpeg4 (-flags +ildct+ilme, one thread, -q:v 8) over a
96x64 pan that swings both ways, for every combination of -bf 1 to 3, -g 7,
25 and 60, 10, 24, 25 and 30000/1001 pictures a second, with and without
-ps 300 (video packets behind resync markers), with and without dropped
source pictures (four: the second, and those next to the first two key
frames), as a raw stream and as its AVI (-c copy -vtag DX50), MKV and MP4
copies; it holds two key frames and a dozen pictures past -g at least
(--grid quick: -g 12 and 25 only, at 25 pictures a second).

libxvid's streams (--family xvid or both): libxvid's own encoder
(build/tests/kelo_xvid_encode, or XVID_ENCODE; FFmpeg's wrapper of libxvid
makes no interlaced streams), interlaced, quantiser 8, over the same pan,
for -bf 1 to 3 and an I-VOP every 7, 25 and 60 pictures at most, at the
same rates (its layer header declares the fixed rate and comes with every
I-VOP; no group_of_vop header), as a raw stream and its AVI (tagged XVID),
MKV and MP4 copies.

What is compared, for each stream and form:
- from the start, for FFmpeg's streams the library (--via library --idct
  reference) against FFmpeg's decode of the raw stream (-threads 1 -idct int
  -flags +bitexact), matched by time: FFmpeg leaves out some interlaced B
  pictures, and each of ours is the picture of the VOP time at its place (the
  VOP times in rising order); for libxvid's the library with its own
  transform against libxvid's decoder (build/tests/kelo_xvid_decode, or
  XVID_DECODE), picture for picture;
- the luma planes of both add-ons' whole decodes (--pp 0, and --api beos)
  against those of the library with its own transform;
- from each seek point, on each of the three ways, FRAMES pictures against
  that way's whole decode from the same picture (the library's with the
  reference transform, so against FFmpeg's too): every point with --points
  every, else those next to each key frame (its own picture, the one before
  and the one after).

Prints one line per stream and form with what differed, then a summary, and
exits 1 when anything did. Needs ffmpeg and ffprobe; HOST=path measures
another build of kelo-host (its add-ons next to it).
"""
import argparse
import hashlib
import itertools
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile

SIZE = (96, 64)
BUILD = 'build'


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def ff(*args):
    r = run('ffmpeg', '-hide_banner', '-loglevel', 'error', '-nostdin', '-y', *args)
    if r.returncode != 0:
        raise RuntimeError('ffmpeg failed: ' + r.stderr.decode(errors='replace'))


def y4m_pictures(path):
    """The pictures of a y4m file (without their FRAME lines) and the bytes of a luma plane."""
    data = open(path, 'rb').read()
    end = data.index(b'\n')
    header = data[:end].decode().split()
    w = int(next(t for t in header if t[0] == 'W')[1:])
    h = int(next(t for t in header if t[0] == 'H')[1:])
    size = (h * (w + 2 * ((w + 1) // 2)) if 'C422' in header
            else w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2))
    pictures, at = [], end + 1
    while at + 6 + size <= len(data):
        pictures.append(data[at + 6:at + 6 + size])
        at += 6 + size
    return pictures, w * h


def host(binary, tmp, path, options, seek=0, frames=None):
    """The pictures kelo-host writes; None when it fails."""
    out = os.path.join(tmp, 'out.y4m')
    if os.path.exists(out):
        os.remove(out)
    args = [binary, 'decode', path, '-q'] + options
    if seek > 0:
        args += ['--seek', str(seek)]
    if frames is not None:
        args += ['--frames', str(frames)]
    r = run(*args, '-o', out)
    if r.returncode != 0:
        return None
    return y4m_pictures(out)


WAYS = {
    'haiku': ['--pp', '0'],
    'beos': ['--pp', '0', '--api', 'beos'],
    'library': ['--via', 'library', '--idct', 'reference'],
}


def pan(rate, w, h):
    return (f"testsrc2=size=480x264:rate={rate},crop={w}:{h}:x='(iw-ow)*(0.5-0.5*cos(2*PI*t/5))'"
            f":y='(ih-oh)*(0.5-0.5*cos(2*PI*t/3.4))'")


def copies(tmp, raw, tag, forms):
    """The raw stream and its copies into the containers of forms: {form: path}."""
    paths = {'m4v': raw}
    for form in forms:
        if form != 'm4v':
            paths[form] = os.path.join(tmp, 'stream.' + form)
            ff('-i', raw, '-c', 'copy', *(['-vtag', tag] if form == 'avi' else []), paths[form])
    return {form: paths[form] for form in forms}


def make_stream(tmp, case, forms):
    bf, gop, rate, ps, drop = case
    pictures = max(40, 2 * gop + 12)
    w, h = SIZE
    source = pan(rate, w, h)
    if drop:
        dropped = sorted({1, gop - 1, gop + 1, 2 * gop + 1})
        source += ",select='not(" + '+'.join(f'eq(n\\,{n})' for n in dropped) + ")'"
    raw = os.path.join(tmp, 'stream.m4v')
    ff('-f', 'lavfi', '-i', source, '-frames:v', str(pictures), '-fps_mode', 'passthrough', '-threads', '1',
       '-c:v', 'mpeg4', '-flags', '+ildct+ilme', '-bf', str(bf), '-g', str(gop), '-q:v', '8',
       *(['-ps', str(ps)] if ps else []), '-f', 'm4v', raw)
    return raw, copies(tmp, raw, 'DX50', forms)


def xvid_tool(name):
    return os.environ.get('XVID_' + name.upper(), os.path.join(BUILD, 'tests', 'kelo_xvid_' + name))


def make_xvid_stream(tmp, case, forms):
    bf, gop, rate = case[:3]
    pictures = max(40, 2 * gop + 12)
    source = os.path.join(tmp, 'source.y4m')
    ff('-f', 'lavfi', '-i', pan(rate, *SIZE), '-frames:v', str(pictures), '-pix_fmt', 'yuv420p', source)
    raw = os.path.join(tmp, 'stream.m4v')
    base, increment = (rate.split('/') + ['1'])[:2]
    r = run(xvid_tool('encode'), source, raw, str(bf), str(gop), '8', '1', base, increment)
    if r.returncode != 0:
        raise RuntimeError('kelo_xvid_encode failed: ' + r.stderr.decode(errors='replace'))
    return raw, copies(tmp, raw, 'XVID', forms)


def xvid_truth(tmp, raw):
    """libxvid's pictures in display order: their md5s; the key frames' places."""
    y4m = os.path.join(tmp, 'xvid.y4m')
    r = run(xvid_tool('decode'), raw, y4m)
    if r.returncode != 0:
        raise RuntimeError('kelo_xvid_decode failed: ' + r.stderr.decode(errors='replace'))
    pictures, _ = y4m_pictures(y4m)
    packets = json.loads(run('ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                             'packet=pts,flags', '-of', 'json', raw).stdout)['packets']
    times = sorted(int(p['pts']) for p in packets)
    keys = sorted(times.index(int(p['pts'])) for p in packets if 'K' in p.get('flags', ''))
    return [hashlib.md5(p).hexdigest() for p in pictures], keys


def ffmpeg_truth(tmp, raw):
    """FFmpeg's pictures: {time: md5}; the VOP times in rising order; the key frames' places."""
    packets = json.loads(run('ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                             'packet=pts,flags', '-of', 'json', raw).stdout)['packets']
    times = sorted(int(p['pts']) for p in packets)
    keys = sorted(times.index(int(p['pts'])) for p in packets if 'K' in p.get('flags', ''))
    frames = json.loads(run('ffprobe', '-v', 'error', '-threads', '1', '-select_streams', 'v:0', '-show_entries',
                            'frame=pts,best_effort_timestamp', '-of', 'json', raw).stdout)['frames']
    stamps = [int(f.get('pts', f.get('best_effort_timestamp'))) for f in frames]
    yuv = os.path.join(tmp, 'ffmpeg.yuv')
    ff('-threads', '1', '-idct', 'int', '-flags', '+bitexact', '-i', raw, '-fps_mode', 'passthrough',
       '-pix_fmt', 'yuv420p', '-f', 'rawvideo', yuv)
    data = open(yuv, 'rb').read()
    size = SIZE[0] * SIZE[1] * 3 // 2
    md5s = [hashlib.md5(data[i:i + size]).hexdigest() for i in range(0, len(data), size)]
    if len(md5s) != len(stamps):
        raise RuntimeError('ffprobe and ffmpeg count different pictures')
    return dict(zip(stamps, md5s)), times, keys


def seek_points(count, keys, every):
    if every:
        return list(range(1, count))
    points = set()
    for k in keys:
        points.update({k - 1, k, k + 1})
    return sorted(p for p in points if 0 < p < count)


def case_name(family, case):
    bf, gop, rate, ps, drop = case
    return (f"{'xvid_' if family == 'xvid' else ''}bf{bf}_g{gop}_r{rate.replace('/', '_')}"
            f"{'_ps' if ps else ''}{'_drop' if drop else ''}")


def check(job):
    family, case, binary, every, frames, keep, forms = job
    name = case_name(family, case)
    tmp = tempfile.mkdtemp(prefix='kelo_sweep_')
    lines = []
    try:
        if family == 'xvid':
            raw, paths = make_xvid_stream(tmp, case, forms)
            xvid, keys = xvid_truth(tmp, raw)
            count = len(xvid)
        else:
            raw, paths = make_stream(tmp, case, forms)
            truth, times, keys = ffmpeg_truth(tmp, raw)
            count = len(times)
        for form, path in paths.items():
            problems = []
            whole = {}
            for way, options in WAYS.items():
                got = host(binary, tmp, path, options)
                whole[way] = got[0] if got else []
                if len(whole[way]) != count:
                    problems.append(f'{way}: {len(whole[way])} pictures for {count} VOPs')
            if problems:
                lines.append((name, form, problems))
                continue
            luma = SIZE[0] * SIZE[1]
            own = host(binary, tmp, path, ['--via', 'library'])
            own = own[0] if own else []
            if family == 'xvid':
                wrong = [i for i, md5 in enumerate(xvid) if i >= len(own) or hashlib.md5(own[i]).hexdigest() != md5]
                writer = 'libxvid'
            else:
                wrong = [i for i, t in enumerate(times)
                         if t in truth and hashlib.md5(whole['library'][i]).hexdigest() != truth[t]]
                writer = 'FFmpeg'
            if wrong:
                problems.append('from the start: pictures ' + ','.join(map(str, wrong)) + f' differ from {writer}\'s')
            for way in ('haiku', 'beos'):
                off = [i for i, (a, b) in enumerate(zip(whole[way], own)) if a[:luma] != b[:luma]]
                if off or len(own) != len(whole[way]):
                    problems.append(f'{way}: lumas {",".join(map(str, off[:8]))} differ from the library\'s')
            for way, options in WAYS.items():
                bad = []
                for point in seek_points(count, keys, every):
                    got = host(binary, tmp, path, options, point, frames)
                    want = whole[way][point:point + frames]
                    if got is None or got[0] != want:
                        bad.append(point)
                if bad:
                    problems.append(f'{way}: seek points {",".join(map(str, bad))} differ')
            lines.append((name, form, problems))
        if keep:
            for form, f in paths.items():
                shutil.copy(f, os.path.join(keep, name + '.' + form))
    except RuntimeError as error:
        lines.append((name, '-', [str(error)]))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', default='build')
    parser.add_argument('--jobs', type=int, default=4)
    parser.add_argument('--points', choices=('keys', 'every'), default='keys')
    parser.add_argument('--frames', type=int, default=3)
    parser.add_argument('--grid', choices=('full', 'quick'), default='full')
    parser.add_argument('--family', choices=('ffmpeg', 'xvid', 'both'), default='ffmpeg')
    parser.add_argument('--forms', default='m4v,avi,mkv,mp4', help='the forms of each stream, of m4v, avi, mkv, mp4')
    parser.add_argument('--only', default='', help='streams whose name holds this text')
    parser.add_argument('--keep', default='', help='a folder to keep the streams in')
    a = parser.parse_args()
    global BUILD
    BUILD = a.build
    forms = [f for f in a.forms.split(',') if f]
    binary = os.environ.get('HOST', os.path.join(a.build, 'kelo-host'))
    if not os.access(binary, os.X_OK):
        sys.exit(f'no {binary}: build the project first')
    if a.keep:
        os.makedirs(a.keep, exist_ok=True)
    families = ('ffmpeg', 'xvid') if a.family == 'both' else (a.family,)
    jobs = []
    for family in families:
        if a.grid == 'full':
            grid = itertools.product((1, 2, 3), (7, 25, 60), ('10', '24', '25', '30000/1001'), (0, 300), (False, True))
        else:
            grid = itertools.product((1, 2, 3), (12, 25), ('25',), (0, 300), (False, True))
        for case in grid:
            # libxvid's streams: no video packets, no dropped pictures (it
            # counts its pictures at its fixed rate).
            if family == 'xvid' and (case[3] or case[4]):
                continue
            if a.only in case_name(family, case):
                jobs.append((family, case, binary, a.points == 'every', a.frames, a.keep, forms))
    failed = checked = 0
    failing = []
    with multiprocessing.Pool(a.jobs) as pool:
        for lines in pool.imap(check, jobs):
            for name, form, problems in lines:
                checked += 1
                print(f'{name} {form}: ' + ('; '.join(problems) if problems else 'as its writer'), flush=True)
                if problems:
                    failed += 1
                    failing.append(f'{name} {form}')
    print(f'{checked} streams and forms, {failed} with differences')
    only_ps = [f for f in failing if '_ps' in f]
    if failing:
        print(f'{len(only_ps)} of them with -ps: ' + ', '.join(only_ps))
        print(f'{len(failing) - len(only_ps)} without: ' + ', '.join(f for f in failing if '_ps' not in f))
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
