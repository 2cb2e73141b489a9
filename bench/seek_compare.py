#!/usr/bin/env python3
"""Two builds over bench/seek_sweep.py's damaged files: what changed.

    bench/seek_compare.py --base HOST --host HOST [--jobs N] [--out DIR]
                          [--only NAME,...] [--frames N] [--seeks N,...] [FILE ...]

Makes (or reuses) the files bench/seek_sweep.py makes in --out, then runs
each build over every file: the whole decode and every seek point from 1 to
four past the whole decode's last picture, through the Haiku plugin, the BeOS
add-on and the library, from the file and through a pipe (--seeks: only
those seek points). A run's outcome is its status, its pictures (the luma
planes) and its own lines, as seek_sweep.py compares them. Prints, per file, the runs whose outcome
differs between the builds (the seek point, the path and the source, and
both outcomes for the first few), and the seek points of each build that
seek_sweep.py counts wrong (its six runs part, or its pictures are not the
whole decode's from some picture on); exits 1 when any run differs. FILE
arguments add files of one's own.
"""
import argparse
import os
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import seek_sweep  # noqa: E402


def outcomes(host, path, jobs, scratch, frames, seeks=None):
    """Every run of one build over path (or those at seeks, and the whole
    decode's): (way, source, seek) -> outcome."""
    _, whole, _ = seek_sweep.run(host, path, 'library', 'file', 0, scratch)
    points = range(0, len(whole) + 5) if seeks is None else sorted({0} | set(seeks))
    tasks = [(way, source, seek) for seek in points for way in seek_sweep.PATHS for source in seek_sweep.SOURCES]
    with ThreadPoolExecutor(jobs) as pool:
        return dict(zip(tasks, pool.map(lambda t: seek_sweep.run(host, path, *t, scratch, frames), tasks))), whole


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--base', required=True, help='the kelo-host compared against')
    parser.add_argument('--host', required=True, help='the kelo-host compared')
    parser.add_argument('--jobs', type=int, default=4)
    parser.add_argument('--out', default='build/bench-streams/seek-sweep')
    parser.add_argument('--only', default='', help='only the made files whose names hold one of these')
    parser.add_argument('--frames', type=int, default=0, help='--frames N with every seek')
    parser.add_argument('--seeks', default='', help='only these seek points (and the whole decode), as 1,12,...')
    parser.add_argument('files', nargs='*')
    args = parser.parse_args()
    seeks = [int(s) for s in args.seeks.split(',')] if args.seeks else None
    os.makedirs(args.out, exist_ok=True)
    files = seek_sweep.make_damaged(args.out, seek_sweep.make_sources(args.out))
    if args.only:
        files = [f for f in files if any(n in os.path.basename(f) for n in args.only.split(','))]
    files += args.files
    scratch = tempfile.mkdtemp()
    changed_files, runs, changed_runs = 0, 0, 0
    points, wrong = 0, {'base': 0, 'host': 0}
    try:
        for path in files:
            base, base_whole = outcomes(args.base, path, args.jobs, scratch, args.frames, seeks)
            host, host_whole = outcomes(args.host, path, args.jobs, scratch, args.frames, seeks)
            keys = sorted(set(base) | set(host), key=lambda k: (k[2], k[0], k[1]))
            runs += len(keys)
            parts = {label: len(seek_sweep.parting(got, whole, len(whole) + 4, args.frames, points=seeks))
                     for label, got, whole in (('base', base, base_whole), ('host', host, host_whole))}
            points += len(host_whole) + 4 if seeks is None else len([s for s in seeks if 0 < s <= len(host_whole) + 4])
            for label in parts:
                wrong[label] += parts[label]
            missing = (None, (), ('(not run: the whole decode wrote fewer pictures)',))
            differ = [k for k in keys if base.get(k, missing) != host.get(k, missing)]
            changed_runs += len(differ)
            name = os.path.basename(path)
            wrongs = f'seek points wrong: base {parts["base"]}, host {parts["host"]}'
            if not differ:
                print(f'{name}: same in {len(keys)} runs; {wrongs}')
                continue
            changed_files += 1
            at = sorted({k[2] for k in differ})
            print(f'{name}: {len(differ)} of {len(keys)} runs changed, at seek points {at}; {wrongs}')
            for k in differ[:4]:
                print(f'  --seek {k[2]} {k[0]} {k[1]}:')
                for label, got, whole in (('base', base, base_whole), ('host', host, host_whole)):
                    print(f'    {label}: {seek_sweep.describe(got.get(k, missing), whole)}')
    finally:
        shutil.rmtree(scratch)
    print(f'{changed_files} of {len(files)} files changed; {changed_runs} of {runs} runs; seek points wrong: '
          f'base {wrong["base"]}, host {wrong["host"]} of {points}')
    return 1 if changed_files else 0


if __name__ == '__main__':
    sys.exit(main())
