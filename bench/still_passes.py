#!/usr/bin/env python3
"""Two passes on still content: what a first pass says it coded against the
stream of the pass, and where a second pass lands against the first pass's
rate and against the words said before it codes.

A picture in which nothing needed coding is a VOP of its own in the stream
(through the library a P-VOP of not-coded macroblocks, through the add-on a
VOP with vop_coded 0), which the first-pass log records with no bytes. On
still content most pictures are such. For each clip (lavfi smptebars, one
picture of testsrc2 and one of mandelbrot held, and testsrc2 that moves for
a second and then holds its picture), size, length, path (--via library and
the add-on's panel) and with and without B-VOPs, the script codes a first
pass and then second passes at fractions of the rate the first pass states,
and counts:

  whole      first passes whose stated bytes are those of a stream of the
             pass (the library's --full-first-pass), and the largest
             difference; through the add-on, which writes no whole first
             pass, its pass with the fast first pass against the library's
             count of the same pass (--defaults), VOP by VOP as written;
  above R1   second passes that came out above the first pass's stated rate;
  above      second passes warned "will come out at about R or less" that
             came out above R (rates rounded to 0.1 kbit/s, as the words say
             them);
  below      second passes warned "at about R or more" that came out under R;
  quiet      second passes with no warning, and how far they landed from
             their target (the worst over and under).

    bench/still_passes.py --host [NAME=]build/kelo-host [--host [NAME=]OTHER/kelo-host] [--jobs 4] [--rows]

Each --host is a build (its kelo.encoder beside it), named in the table by
NAME; --rows prints every case as well. The table in
bench/README.md ("Two passes on still content") compares main with the
branch that counts the skipped pictures' VOPs.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

FPS = 25
SIZES = ["200x120", "352x288"]
LENGTHS = [100, 300]
CLIPS = ["smptebars", "testsrc2-held", "mandelbrot-held", "testsrc2-then-held"]
FRACTIONS = [0.25, 0.5, 0.75, 0.9, 1.1, 1.5]
FIGURES = re.compile(r"(\d+) bytes, ([\d.]+) kbit/s at .*?skipped (\d+)")
ABOVE = re.compile(r"will come out at about ([\d.]+) kbit/s or less")
BELOW = re.compile(r"will come out at about ([\d.]+) kbit/s or more")


def make_clip(work, clip, size, pictures):
    path = os.path.join(work, f"{clip}_{size}_{pictures}.y4m")
    source = {"smptebars": f"smptebars=s={size}:r={FPS}",
              "testsrc2-held": f"testsrc2=s={size}:r={FPS},trim=end_frame=1,loop=-1:1",
              "mandelbrot-held": f"mandelbrot=s={size}:r={FPS},trim=end_frame=1,loop=-1:1"}.get(clip)
    if source:
        cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source]
    else:
        cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=s={size}:r={FPS}",
               "-filter_complex",
               f"[0]trim=end_frame={FPS},setpts=PTS-STARTPTS[m];"
               f"[0]trim=start_frame={FPS}:end_frame={FPS + 1},setpts=PTS-STARTPTS,loop=-1:1[s];[m][s]concat=n=2"]
    subprocess.run(cmd + ["-frames:v", str(pictures), "-pix_fmt", "yuv420p", path], check=True)
    return path


def host_run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{r.stderr}")
    return r.stderr


def one(host, work, clip, pictures, library, bframes):
    """A first pass and its second passes through one path."""
    tag = f"{os.path.basename(host.rstrip('/'))}_{abs(hash(host))}_{os.path.basename(clip)}_{library}_{bframes}"
    log = os.path.join(work, tag + ".log")
    out = os.path.join(work, tag + ".m4v")
    seconds = pictures / FPS
    if library:
        first = [host, "encode", clip, "-q", "--via", "library", "--mode", "pass1", "--log", log] + \
            (["--bframes"] if bframes else [])
        err = host_run(first + ["--full-first-pass", "-o", out])
    else:
        err = host_run([host, "encode", clip, "-q", "--panel", f"mode=pass1,bframes={int(bframes)},log={log}"])
    m = FIGURES.search(err)
    stated_bytes, stated, skipped = int(m.group(1)), float(m.group(2)), int(m.group(3))

    def second(kbps):
        if library:
            cmd = [host, "encode", clip, "-q", "-o", out, "--via", "library", "--mode", "pass2", "--kbps",
                   str(kbps), "--log", log] + (["--bframes"] if bframes else [])
        else:
            cmd = [host, "encode", clip, "-q", "-o", out, "--panel",
                   f"mode=pass2,bframes={int(bframes)},kbytes={kbps},log={log}"]
        err = host_run(cmd)
        return err, os.path.getsize(out) * 8 / seconds / 1000

    if library:
        whole = os.path.getsize(out) - stated_bytes
    else:
        # The add-on writes no whole first pass: its pass with the fast
        # first pass against the library's count of the same pass, VOP by
        # VOP as written (--defaults: the add-on's settings).
        fast = host_run([host, "encode", clip, "-q", "--panel",
                         f"mode=pass1,fast=1,bframes={int(bframes)},log={log}.fast"])
        same = host_run([host, "encode", clip, "-q", "--via", "library", "--defaults", "--mode", "pass1", "--log",
                         log + ".lib"] + (["--bframes"] if bframes else []))
        whole = int(FIGURES.search(fast).group(1)) - int(FIGURES.search(same).group(1))
    rows = []
    for f in FRACTIONS:
        target = max(1, round(stated * f)) if library else max(1, round(stated * f / 8.192))
        kbps = target if library else target * 8.192
        err, landed = second(target)
        above, below = ABOVE.search(err), BELOW.search(err)
        rows.append((kbps, landed, float(above.group(1)) if above else None, float(below.group(1)) if below else None))
    return stated, skipped, whole, rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", action="append", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--rows", action="store_true", help="every case, not only the table")
    args = ap.parse_args()
    names = {}
    for h in args.host:
        name, _, path = h.rpartition("=")
        names[os.path.abspath(path)] = name or path
    hosts = list(names)
    with tempfile.TemporaryDirectory() as work:
        clips = [make_clip(work, c, s, n) for c in CLIPS for s in SIZES for n in LENGTHS]
        jobs = [(h, c, lib, b) for h in hosts for c in clips for lib in (True, False) for b in (False, True)]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda j: (j, one(j[0], work, j[1], int(j[1].split("_")[-1][:-4]), j[2], j[3])),
                                    jobs))
    if args.rows:
        for (h, c, lib, b), (stated, skipped, whole, rows) in results:
            print(names[h], os.path.basename(c), "library" if lib else "add-on", "B" if b else "-", stated, skipped, whole,
                  " ".join(f"{k:.1f}>{landed:.1f}{'<' + str(a) if a else ''}{'>' + str(w) if w else ''}"
                           for k, landed, a, w in rows))
    print("| build | path | first passes | whole (largest off) | second passes | above R1 | warned above: over R | "
          "warned below: under R | quiet | quiet: worst over, under |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for h in hosts:
        for lib in (True, False):
            mine = [r for (j, r) in results if j[0] == h and j[2] == lib]
            wholes = [w for (_, _, w, _) in mine]
            rows = [(stated, row) for (stated, _, _, rs) in mine for row in rs]
            above_r1 = sum(1 for stated, (_, landed, _, _) in rows if round(landed, 1) > stated)
            warned_above = [(landed, r) for _, (_, landed, r, _) in rows if r is not None]
            warned_below = [(landed, r) for _, (_, landed, _, r) in rows if r is not None]
            quiet = [(k, landed) for _, (k, landed, a, b) in rows if a is None and b is None]
            offs = [landed / k - 1 for k, landed in quiet]
            worst = f"{max(offs) * 100:+.0f} %, {min(offs) * 100:+.0f} %" if offs else "-"
            gap = max(wholes, key=abs)
            print(f"| {names[h]} | {'library' if lib else 'add-on'} | {len(mine)} | "
                  f"{sum(1 for w in wholes if w == 0)} of {len(wholes)} ({gap:+d} bytes) | "
                  f"{len(rows)} | {above_r1} | {sum(1 for l, r in warned_above if round(l, 1) > r)} of "
                  f"{len(warned_above)} | {sum(1 for l, r in warned_below if round(l, 1) < r)} of {len(warned_below)} | "
                  f"{len(quiet)} | {worst} |")

if __name__ == "__main__":
    main()
