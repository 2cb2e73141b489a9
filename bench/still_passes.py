#!/usr/bin/env python3
"""Two passes on still content: what a first pass says it coded against the
stream of the pass, and where a second pass lands against the first pass's
rate and against the words said before it codes.

A picture in which nothing needed coding is a VOP of its own in the stream
(through the library a P-VOP of not-coded macroblocks, through the add-on a
VOP with vop_coded 0), which the first-pass log records with no bytes. On
still content most pictures are such. For each clip (lavfi smptebars, one
picture of testsrc2 and one of mandelbrot held, testsrc2 that moves for a
second and then holds its picture, a slide show of four stills, a still
screen with a small moving cursor, and testsrc2 on twos: each picture
shown twice), size, length, path (--via library and the add-on's panel) and
with and without B-VOPs, the script codes a first pass, a second pass at
the lowest target the path takes (1 kbit/s, the panel's 1 KBytes/s) for
the least the pass reaches, and second passes at fractions of the rate the
first pass states and at 1.1 and 1.5 times that least, and counts:

  whole      first passes whose stated bytes are those of a stream of the
             pass (the library's --full-first-pass), and the largest
             difference; through the add-on, which writes no whole first
             pass, its pass with the fast first pass against the library's
             count of the same pass (--defaults), VOP by VOP as written;
  above R1   second passes that came out above the first pass's stated rate;
  above      second passes warned "will come out at about R or less" that
             came out above R (rates rounded to 0.1 kbit/s, as the words say
             them);
  below      second passes warned "at about R or more" (or, near the least,
             "may come out above its target, at about R or more") that came
             out under R;
  quiet      second passes with no warning, and how far they landed from
             their target (the worst over and under);

and in a second table, against the least the pass reaches (what its
lowest target came to; through the add-on, when that is above the panel's
lowest rate):

  reachable  second passes at a target from the least to the first pass's
             rate: how many landed within 10 % of it, the worst over and
             under;
  under      second passes at a target under the least: how many were
             warned before coding ("or more"), and of those how many named
             a rate within 25 % of where the pass landed.

With --cases, only the cases of a new user, at CIF over 300 pictures: a
slide show of four stills (3 seconds each) at 8, 16 and 24 kbit/s, three
stills of 4 seconds at 15, a still screen with a small moving cursor
through the add-on at the panel's lowest rate (1 KBytes/s, 8.2 kbit/s),
and testsrc2 on twos at 25; through the library (--kbps) and the add-on
(the panel's KBytes/s nearest the target): where the pass lands, the rate
its warning names ("or more") and where its lowest target lands (the least
it reaches).

    bench/still_passes.py --host [NAME=]build/kelo-host [--host [NAME=]OTHER/kelo-host] [--jobs 4] [--rows]
                          [--sizes 200x120,352x288] [--lengths 100,300]
    bench/still_passes.py --cases --host ... (the cases of a new user, above)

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
CLIPS = ["smptebars", "testsrc2-held", "mandelbrot-held", "testsrc2-then-held", "slides", "cursor", "twos"]
FRACTIONS = [0.25, 0.5, 0.75, 0.9, 1.1, 1.5]
FIGURES = re.compile(r"(\d+) bytes, ([\d.]+) kbit/s at .*?skipped (\d+)")
ABOVE = re.compile(r"will come out at about ([\d.]+) kbit/s or less")
BELOW = re.compile(r"(?:will|may) come out (?:above its target, )?at about ([\d.]+) kbit/s or more")


def make_clip(work, clip, size, pictures):
    path = os.path.join(work, f"{clip}_{size}_{pictures}.y4m")
    w = int(size.split("x")[0])
    source = {"smptebars": f"smptebars=s={size}:r={FPS}",
              "testsrc2-held": f"testsrc2=s={size}:r={FPS},trim=end_frame=1,loop=-1:1",
              "mandelbrot-held": f"mandelbrot=s={size}:r={FPS},trim=end_frame=1,loop=-1:1"}.get(clip)
    def stills(names):
        hold = pictures // len(names)
        return "".join(f"{s}=s={size}:r={FPS},trim=end_frame=1,loop={hold - 1}:1,setpts=N/{FPS}/TB[{s}];"
                       for s in names) + "".join(f"[{s}]" for s in names) + f"concat=n={len(names)}"

    graphs = {
        "slides": stills(("testsrc2", "mandelbrot", "smptehdbars", "testsrc")),
        "stills3": stills(("testsrc2", "mandelbrot", "smptehdbars")),
        "cursor": f"testsrc2=s={size}:r={FPS},trim=end_frame=1,loop=-1:1,setpts=N/{FPS}/TB[bg];"
                  f"color=white:s=8x12:r={FPS}[c];[bg][c]overlay=x='20+mod(t*30,{w - 40})':y='H/4+10*sin(t)'",
        "twos": f"testsrc2=s={size}:r={FPS},fps={FPS / 2},fps={FPS}",
    }
    if clip in graphs:
        cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-filter_complex", graphs[clip]]
    elif source:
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
    # The least the pass reaches: where its lowest target lands.
    _, least = second(1)
    least_known = library or least > 8.192
    rows = []
    targets = [max(1, round(stated * f)) if library else max(1, round(stated * f / 8.192)) for f in FRACTIONS]
    if least_known:
        targets += [max(1, round(least * f)) if library else max(1, round(least * f / 8.192)) for f in (1.1, 1.5)]
    for target in targets:
        kbps = target if library else target * 8.192
        err, landed = second(target)
        above, below = ABOVE.search(err), BELOW.search(err)
        rows.append((kbps, landed, float(above.group(1)) if above else None, float(below.group(1)) if below else None))
    return stated, skipped, whole, rows, (least if least_known else None)


# The cases of a new user, each at CIF over 12 seconds: the clip, the
# target in kbit/s (through the add-on the panel's KBytes/s nearest it, at
# least 1) and whether it is tried through the library too.
CASES = [("slides", 8, True), ("slides", 16, True), ("slides", 24, True), ("stills3", 15, True),
         ("cursor", 8.192, False), ("twos", 25, True)]


def case(host, work, clip, kbps, library):
    """A first pass, a second pass at kbps and one at the path's lowest
    target: where each lands, and the rate the warning before coding names."""
    tag = f"case_{abs(hash(host))}_{os.path.basename(clip)}_{library}_{kbps}"
    log, out = os.path.join(work, tag + ".log"), os.path.join(work, tag + ".m4v")
    seconds = 300 / FPS
    if library:
        host_run([host, "encode", clip, "-q", "--via", "library", "--mode", "pass1", "--log", log])
    else:
        host_run([host, "encode", clip, "-q", "--panel", f"mode=pass1,log={log}"])

    def second(target):
        if library:
            cmd = ["--via", "library", "--mode", "pass2", "--kbps", str(round(target)), "--log", log]
        else:
            cmd = ["--panel", f"mode=pass2,kbytes={max(1, round(target / 8.192))},log={log}"]
        err = host_run([host, "encode", clip, "-q", "-o", out] + cmd)
        below = BELOW.search(err)
        return os.path.getsize(out) * 8 / seconds / 1000, float(below.group(1)) if below else None

    target = round(kbps) if library else max(1, round(kbps / 8.192)) * 8.192
    landed, warned = second(kbps)
    least, _ = second(1)
    return target, landed, warned, least


def cases(hosts, names, jobs):
    with tempfile.TemporaryDirectory() as work:
        clips = {c: make_clip(work, c, "352x288", 300) for c in sorted({c for c, _, _ in CASES})}
        runs = [(h, c, k, lib) for h in hosts for c, k, both in CASES for lib in ((True, False) if both else (False,))]
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            results = list(pool.map(lambda r: (r, case(r[0], work, clips[r[1]], r[2], r[3])), runs))
    print("| build | clip | path | target | landed | times the target | warned: named rate | least it reaches |")
    print("|---|---|---|---|---|---|---|---|")
    for (h, c, _, lib), (target, landed, warned, least) in results:
        print(f"| {names[h]} | {c} | {'library' if lib else 'add-on'} | {target:.1f} | {landed:.1f} | "
              f"{landed / target:.2f} | {f'{warned:.1f}' if warned else 'no'} | {least:.1f} |")


def by_path(hosts, results):
    """Each build's results through the library, then through the add-on."""
    for h in hosts:
        for lib in (True, False):
            yield h, lib, [r for (j, r) in results if j[0] == h and j[2] == lib]


def worst_offs(passes):
    """The worst over and under of (target, landed) pairs."""
    offs = [landed / k - 1 for k, landed in passes]
    return f"{max(offs) * 100:+.0f} %, {min(offs) * 100:+.0f} %" if offs else "-"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", action="append", required=True)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--rows", action="store_true", help="every case, not only the table")
    ap.add_argument("--cases", action="store_true", help="only the cases of a new user (CASES)")
    ap.add_argument("--sizes", default=",".join(SIZES))
    ap.add_argument("--lengths", default=",".join(map(str, LENGTHS)))
    args = ap.parse_args()
    names = {}
    for h in args.host:
        name, _, path = h.rpartition("=")
        names[os.path.abspath(path)] = name or path
    hosts = list(names)
    if args.cases:
        cases(hosts, names, args.jobs)
        return
    with tempfile.TemporaryDirectory() as work:
        clips = [make_clip(work, c, s, int(n)) for c in CLIPS for s in args.sizes.split(",")
                 for n in args.lengths.split(",")]
        jobs = [(h, c, lib, b) for h in hosts for c in clips for lib in (True, False) for b in (False, True)]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda j: (j, one(j[0], work, j[1], int(j[1].split("_")[-1][:-4]), j[2], j[3])),
                                    jobs))
    if args.rows:
        for (h, c, lib, b), (stated, skipped, whole, rows, least) in results:
            print(names[h], os.path.basename(c), "library" if lib else "add-on", "B" if b else "-", stated, skipped, whole,
                  least, " ".join(f"{k:.1f}>{landed:.1f}{'<' + str(a) if a else ''}{'>' + str(w) if w else ''}"
                                  for k, landed, a, w in rows))
    print("| build | path | first passes | whole (largest off) | second passes | above R1 | warned above: over R | "
          "warned below: under R | quiet | quiet: worst over, under |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for h, lib, mine in by_path(hosts, results):
        wholes = [w for (_, _, w, _, _) in mine]
        rows = [(stated, row) for (stated, _, _, rs, _) in mine for row in rs]
        above_r1 = sum(1 for stated, (_, landed, _, _) in rows if round(landed, 1) > stated)
        warned_above = [(landed, r) for _, (_, landed, r, _) in rows if r is not None]
        warned_below = [(landed, r) for _, (_, landed, _, r) in rows if r is not None]
        quiet = [(k, landed) for _, (k, landed, a, b) in rows if a is None and b is None]
        worst = worst_offs(quiet)
        gap = max(wholes, key=abs)
        print(f"| {names[h]} | {'library' if lib else 'add-on'} | {len(mine)} | "
              f"{sum(1 for w in wholes if w == 0)} of {len(wholes)} ({gap:+d} bytes) | "
              f"{len(rows)} | {above_r1} | {sum(1 for l, r in warned_above if round(l, 1) > r)} of "
              f"{len(warned_above)} | {sum(1 for l, r in warned_below if round(l, 1) < r)} of {len(warned_below)} | "
              f"{len(quiet)} | {worst} |")

    print()
    print("| build | path | least known | reachable | within 10 % | worst over, under | under the least | warned | "
          "named within 25 % |")
    print("|---|---|---|---|---|---|---|---|---|")
    for h, lib, mine in by_path(hosts, results):
        known = [r for r in mine if r[4] is not None]
        reach = [(k, landed) for (stated, _, _, rs, least) in known for (k, landed, _, _) in rs
                 if least <= k <= stated]
        under = [(landed, w) for (_, _, _, rs, least) in known for (k, landed, _, w) in rs if k < least]
        offs = [landed / k - 1 for k, landed in reach]
        worst = worst_offs(reach)
        warned = [(landed, w) for landed, w in under if w is not None]
        print(f"| {names[h]} | {'library' if lib else 'add-on'} | {len(known)} of {len(mine)} | {len(reach)} | "
              f"{sum(1 for o in offs if abs(o) <= 0.10)} | {worst} | {len(under)} | {len(warned)} | "
              f"{sum(1 for landed, w in warned if abs(w / landed - 1) <= 0.25)} |")


if __name__ == "__main__":
    main()
