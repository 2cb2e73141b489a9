#!/usr/bin/env python3
"""Compression and speed of our P-VOP encoder against libxvid and FFmpeg's
mpeg4 encoder at matched tools.

Encodes lavfi clips with real motion (pan, zoom, pan with noise; CIF and D1)
at a sweep of fixed quantisers with every encoder, measures the bytes and the
PSNR-Y of FFmpeg's decode against the source, and prints the Bjontegaard
delta rate of our encoder against each peer (negative: we need fewer bits for
the same quality; log rate piecewise linear in PSNR; n/a where a curve's
quality does not rise with its rate) and each encoder's speed in pictures per second (single
thread, whole encode from a y4m file).

Tool sets (one I-VOP; P-VOPs only unless B-VOPs are named):
  hpel4mv:  half pel with four vectors   (ours: --4mv;        peers: -bf 0 -flags +mv4)
  qpel4mv:  quarter pel with four vectors (ours: --4mv --qpel; peers: -bf 0 -flags +qpel+mv4)
  bqpel4mv: B-VOPs, quarter pel and four vectors (ours: --bframes --4mv --qpel, our frame-type
            statistic choosing where B-VOPs go; peers: -bf 2 -flags +qpel+mv4). A B-VOP's
            quantiser follows each encoder's own rule (ours 3q/2 + 1); the curves compare whole
            streams, so the rule is part of what is measured.

Every stream is also decoded by FFmpeg, which must give one picture per input
picture and report no error; the failures are listed after the tables.

Usage: bench/compare_motion.py [--build build] [--frames 100] [--sizes cif,d1]
                               [--quants 3,5,8,12] [--tools hpel4mv,qpel4mv]
                               [--clips pan,zoom,noise,cuts] [--keep DIR]
Needs ffmpeg with libxvid and a built kelo-host.
"""

import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SIZES = {"cif": (352, 288), "d1": (720, 576)}

# Each clip: a lavfi source and the filters that give it its motion, for a
# picture of w x h.
CLIPS = {
    # A steady diagonal pan over a detailed test card twice the picture size.
    "pan": lambda w, h: ("testsrc2=s=%dx%d:r=25" % (2 * w, 2 * h),
                         "scroll=h=0.0025:v=0.0012,crop=%d:%d:0:0" % (w, h)),
    # A zoom into the Mandelbrot set: every vector different.
    "zoom": lambda w, h: ("mandelbrot=s=%dx%d:r=25:maxiter=256:end_scale=0.05" % (w, h), "null"),
    # The pan again with fresh grain in every picture.
    "noise": lambda w, h: ("testsrc2=s=%dx%d:r=25" % (2 * w, 2 * h),
                           "scroll=h=0.0025:v=0.0012,crop=%d:%d:0:0,noise=alls=4:allf=t" % (w, h)),
}

# Clips that need a whole filter graph: scene cuts between four unrelated
# sources (a test card, the Mandelbrot zoom, a cellular automaton, the older
# test pattern), a quarter of the pictures each.
GRAPHS = {
    "cuts": lambda w, h, frames: (
        "testsrc2=s={s}:r=25:d={p}[a];"
        "mandelbrot=s={s}:r=25,trim=duration={p},setpts=PTS-STARTPTS[b];"
        "life=s={s}:r=25:mold=10:ratio=0.1:death_color=#2040a0:life_color=#ffd080,"
        "trim=duration={p},setpts=PTS-STARTPTS[c];"
        "testsrc=s={s}:r=25:d={p}[d];"
        "[a][b][c][d]concat=n=4:v=1,format=yuv420p").format(s="%dx%d" % (w, h), p=frames / 25.0 / 4),
}

# Tool set: (our options, peers' -flags, peers' -bf)
TOOLS = {
    "hpel4mv": (["--4mv"], "+mv4", 0),
    "qpel4mv": (["--4mv", "--qpel"], "+qpel+mv4", 0),
    "bqpel4mv": (["--bframes", "--4mv", "--qpel"], "+qpel+mv4", 2),
}


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def make_clip(path, clip, size, frames):
    w, h = SIZES[size]
    if clip in GRAPHS:
        run(["ffmpeg", "-nostdin", "-v", "error", "-filter_complex", GRAPHS[clip](w, h, frames), "-frames:v",
             str(frames), "-pix_fmt", "yuv420p", "-y", path])
        return
    src, vf = CLIPS[clip](w, h)
    run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", src, "-vf", vf, "-frames:v", str(frames),
         "-pix_fmt", "yuv420p", "-y", path])


def encode(encoder, tools, quant, source, out, build):
    ours_flags, peer_flags, bframes = TOOLS[tools]
    if encoder == "kelo":
        cmd = [os.path.join(build, "kelo-host"), "encode", source, "-o", out, "--via", "library",
               "--quant", str(quant), "--keyint", "300"] + ours_flags
    else:
        codec = {"xvid": "libxvid", "ffmpeg": "mpeg4"}[encoder]
        cmd = ["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", source, "-c:v", codec,
               "-threads", "1", "-qscale:v", str(quant), "-bf", str(bframes), "-g", "300", "-flags", peer_flags,
               "-f", "m4v", "-y", out]
    start = time.monotonic()
    run(cmd)
    return time.monotonic() - start


def decode_check(stream, frames):
    """None when FFmpeg decodes the stream without a message and gives one
    picture per input picture, else what went wrong."""
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-f", "null", "-"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0 or r.stderr.strip():
        return "decode error: " + r.stderr.strip()[:200]
    r = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_read_frames", "-of", "csv=p=0", stream], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    count = int(r.stdout.strip() or 0)
    return None if count == frames else "%d pictures of %d" % (count, frames)


def psnr_y(stream, source, frames):
    """PSNR-Y of FFmpeg's decode against the source over the first frames - 2
    pictures, from the mean squared error of each. libxvid with B-VOPs ends
    its stream with a VOP that is not coded, of which FFmpeg outputs no
    picture; the decoded pictures, taken in order, then stand one picture
    early at the end, and a whole-stream PSNR (from the mean error) would be
    dominated by those. Leaving the last two pictures out keeps every
    encoder's measure alike."""
    with tempfile.NamedTemporaryFile(suffix=".log") as log:
        r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-i", source, "-lavfi",
                            "[0:v]setpts=N/(25*TB)[a];[1:v]setpts=N/(25*TB)[b];[a][b]psnr=stats_file=" + log.name, "-f", "null",
                            "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        errors = []
        for line in open(log.name):
            m = re.search(r"mse_y:([0-9.]+)", line)
            if m:
                errors.append(float(m.group(1)))
    errors = errors[:max(frames - 2, 1)]
    if r.returncode != 0 or not errors:
        raise RuntimeError("no PSNR for " + stream + ":\n" + r.stderr[-2000:])
    mse = sum(errors) / len(errors)
    return 99.0 if mse <= 0 else 10 * math.log10(255.0 * 255.0 / mse)


def mean_log_rate(curve, lo, hi, steps=400):
    """Mean of log10(rate) over PSNR lo..hi, the curve taken piecewise
    linear in (PSNR, log rate); a piecewise fit keeps flat or uneven curves
    from swinging the way a cubic through four points can."""
    pts = sorted((q, math.log10(r)) for r, q in curve)
    total = 0.0
    for k in range(steps):
        q = lo + (hi - lo) * (k + 0.5) / steps
        for (q0, l0), (q1, l1) in zip(pts, pts[1:]):
            if q0 <= q <= q1:
                total += l0 + (l1 - l0) * (q - q0) / (q1 - q0)
                break
    return total / steps


def monotonic(curve):
    """Quality that rises with the rate: a curve the cubic fit can stand for."""
    pts = sorted(curve)
    return all(b[1] > a[1] for a, b in zip(pts, pts[1:]))


def bd_rate(ref, test):
    """Bjontegaard delta rate of test against ref, in percent; each a list of
    (bits, psnr). Not a number when a curve's PSNR does not rise with its
    rate (a clip whose quality saturates) or the curves share under 0.5 dB."""
    if len(ref) < 4 or len(test) < 4 or not monotonic(ref) or not monotonic(test):
        return float("nan")
    lo = max(min(q for _, q in ref), min(q for _, q in test))
    hi = min(max(q for _, q in ref), max(q for _, q in test))
    if hi - lo < 0.5:
        return float("nan")
    return (10 ** (mean_log_rate(test, lo, hi) - mean_log_rate(ref, lo, hi)) - 1) * 100


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--frames", type=int, default=100)
    ap.add_argument("--sizes", default="cif,d1")
    ap.add_argument("--quants", default="3,5,8,12")
    ap.add_argument("--tools", default="hpel4mv,qpel4mv")
    ap.add_argument("--clips", default="pan,zoom,noise")
    ap.add_argument("--no-check", action="store_true", help="skip FFmpeg's decode check of every stream")
    ap.add_argument("--keep", help="directory for the clips and streams (default: a temporary one)")
    args = ap.parse_args()

    if not shutil.which("ffmpeg"):
        sys.exit("ffmpeg is not installed")
    host = os.path.join(args.build, "kelo-host")
    if not os.path.exists(host):
        sys.exit("no " + host + ": build the tree first")
    work = args.keep or tempfile.mkdtemp(prefix="kelo-motion-")
    os.makedirs(work, exist_ok=True)
    quants = [int(q) for q in args.quants.split(",")]
    encoders = ["kelo", "xvid", "ffmpeg"]

    rows = []
    failures = []
    checked = 0
    speed = {}  # (tools, encoder) -> [pictures, seconds]
    for size in args.sizes.split(","):
        for clip in args.clips.split(","):
            source = os.path.join(work, "%s_%s.y4m" % (clip, size))
            if not os.path.exists(source):
                make_clip(source, clip, size, args.frames)
            for tools in args.tools.split(","):
                curves = {}
                for enc in encoders:
                    points = []
                    for q in quants:
                        out = os.path.join(work, "%s_%s_%s_%s_q%d.m4v" % (clip, size, tools, enc, q))
                        seconds = encode(enc, tools, q, source, out, args.build)
                        bits = os.path.getsize(out) * 8.0
                        if not args.no_check:
                            checked += 1
                            problem = decode_check(out, args.frames)
                            if problem:
                                failures.append((os.path.basename(out), problem))
                        points.append((bits, psnr_y(out, source, args.frames)))
                        s = speed.setdefault((tools, enc), [0, 0.0])
                        s[0] += args.frames
                        s[1] += seconds
                    curves[enc] = points
                    print("%-5s %-4s %-7s %-6s %s" % (clip, size, tools, enc, "  ".join(
                        "q%d %7.1f kbit/s %5.2f dB" % (q, b / args.frames * 25 / 1000, p)
                        for q, (b, p) in zip(quants, points))), flush=True)
                rows.append((clip, size, tools, bd_rate(curves["xvid"], curves["kelo"]),
                             bd_rate(curves["ffmpeg"], curves["kelo"])))

    print()
    print("BD-rate of kelo (negative: fewer bits at equal PSNR-Y)")
    print("| clip | size | tools | vs libxvid | vs FFmpeg mpeg4 |")
    print("|---|---|---|---|---|")
    for clip, size, tools, vx, vf in rows:
        cell = lambda v: "n/a" if math.isnan(v) else "%+.1f %%" % v
        print("| %s | %s | %s | %s | %s |" % (clip, size, tools, cell(vx), cell(vf)))
    print()
    print("Encoding speed, pictures per second (one thread, whole encode from y4m)")
    print("| tools | kelo | libxvid | FFmpeg mpeg4 |")
    print("|---|---|---|---|")
    for tools in args.tools.split(","):
        cells = []
        for enc in encoders:
            n, s = speed.get((tools, enc), (0, 0.0))
            cells.append("%.1f" % (n / s) if s > 0 else "-")
        print("| %s | %s |" % (tools, " | ".join(cells)))
    if not args.no_check:
        print()
        print("FFmpeg decode check: %d streams, %d failed" % (checked, len(failures)))
        for name, problem in failures:
            print("  %s: %s" % (name, problem))
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
