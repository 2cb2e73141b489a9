#!/usr/bin/env python3
"""Rate-control measurements against FFmpeg's mpeg4 encoder and libxvid.

For every clip (lavfi sources with scene cuts, a pan and noise; CIF and D1)
and every target rate it encodes with each rate mode of each encoder, then
reports:

  * size accuracy: |file size - frames x bytes per frame| / target, per mode;
  * constant bit rate: the worst 1-second window against its budget, a leaky
    bucket of one second (overflows and underflows) and the pictures that
    carry no picture data (skipped);
  * two-pass accuracy beside both peers' two-pass;
  * quality at equal size: BD-rate (Bjontegaard, cubic fit of log rate over
    PSNR-Y and over SSIM) of each encoder against a reference.

Every stream is decoded by FFmpeg, which must report no error and the right
picture count.

Our encoder runs through the host program (`kelo-host encode ... --via
library --mode abr|cbr|pass1|pass2 --kbps R --log FILE`); without a host
that knows --mode our rows are reported as missing and the peers are still
measured.

Usage: bench/rate_compare.py [--host build/kelo-host] [--frames 300]
       [--sizes cif,d1] [--clips cuts,pan,noise] [--quick] [--out DIR]
       bench/rate_compare.py --report DIR   (tables of every stream kept in DIR)
       bench/rate_compare.py --opening [--cells opening|table|all]
                             [--baseline [NAME=]OTHER/kelo-host ...] [--out DIR]
       bench/rate_compare.py --reach [--cells opening|table|all] [--out DIR]

--opening compares the first second of a two-pass encode with the rest, with
and without B-VOPs (--tools): the mean PSNR-Y and QP of pictures 0-24 against
50-99, the largest P-VOP among pictures 1-11 against the median P-VOP of
pictures 50-99 (display order), and the size against the target, for our two
passes (and baseline builds'), libxvid's two passes, and our constant QP at
the QP our second pass runs at over pictures 50-99 (the gap and the P-VOP
sizes the content itself has). Cells: three steady clips of 250 pictures at
two rates each and the clips where an opening swung (--cells opening), the
two-pass streams of the rate table (--cells table), or both. With --out,
each stream's figures are kept and not measured again.
"""

import argparse
import concurrent.futures
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

FPS = 25


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


# ---------------------------------------------------------------------------
# Clips


def clip_sources(width, height, frames):
    """lavfi graphs of `frames` pictures at width x height."""
    seconds = frames / FPS
    size = f"{width}x{height}"
    part = seconds / 4
    cuts = (
        f"testsrc2=s={size}:r={FPS}:d={part}[a];"
        f"mandelbrot=s={size}:r={FPS},trim=duration={part},setpts=PTS-STARTPTS[b];"
        f"life=s={size}:r={FPS}:mold=10:ratio=0.1:death_color=#2040a0:life_color=#ffd080,"
        f"trim=duration={part},setpts=PTS-STARTPTS[c];"
        f"testsrc=s={size}:r={FPS}:d={part}[d];"
        "[a][b][c][d]concat=n=4:v=1,format=yuv420p"
    )
    # A still, detailed picture panned across: the whole picture moves.
    pan = (
        f"mandelbrot=s={2 * width}x{2 * height}:r={FPS}:start_scale=0.3,trim=end_frame=1,"
        f"loop=loop=-1:size=1,setpts=N/{FPS}/TB,"
        f"crop={width}:{height}:x='t*{width // 5}':y='t*{height // 10}',format=yuv420p"
    )
    noise = f"testsrc2=s={size}:r={FPS}:d={seconds},noise=alls=20:allf=t,format=yuv420p"
    return {"cuts": cuts, "pan": pan, "noise": noise}


def make_clip(graph, frames, path):
    r = run(["ffmpeg", "-v", "error", "-y", "-filter_complex", graph, "-frames:v", str(frames),
             "-pix_fmt", "yuv420p", path])
    if r.returncode != 0:
        sys.exit(f"clip failed: {r.stderr}")


# ---------------------------------------------------------------------------
# Encoders


def ffmpeg_encode(source, out, codec, mode, kbps, work, tools):
    rate = f"{kbps}k"
    common = ["ffmpeg", "-v", "error", "-y", "-threads", "1", "-i", source, "-c:v", codec, "-threads", "1"]
    if tools:
        common += ["-bf", "2"]
        common += ["-flags", "+qpel+mv4"]
    else:
        common += ["-bf", "0"]
    common += ["-g", "300"]
    if mode == "abr":
        r = run(common + ["-b:v", rate, "-f", "m4v", out])
    elif mode == "cbr":
        r = run(common + ["-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", rate, "-f", "m4v", out])
    elif mode == "2pass":
        log = os.path.join(work, "passlog")
        r = run(common + ["-b:v", rate, "-pass", "1", "-passlogfile", log, "-f", "m4v", os.devnull])
        if r.returncode == 0:
            r = run(common + ["-b:v", rate, "-pass", "2", "-passlogfile", log, "-f", "m4v", out])
    else:
        raise ValueError(mode)
    return r.returncode == 0, r.stderr


def kelo_available(host):
    if not host or not os.path.exists(host):
        return False
    r = run([host, "encode"])
    return "--mode" in (r.stdout + r.stderr)


# The default QP bounds of our rate modes (--min-quant, --max-quant).
QP_BOUNDS = (2, 22)


def kelo_encode(host, source, out, mode, kbps, work, tools):
    # The host refuses options a mode does not read: the rate goes to the
    # modes that aim at one, quarter-pel motion to all but a first pass.
    base = [host, "encode", source, "-o", out, "--via", "library"]
    rate = ["--kbps", str(kbps)] if kbps else []
    motion = ["--bframes", "--4mv"] if tools else []
    qpel = ["--qpel"] if tools else []
    if mode in QP_BOUNDS:
        # A fixed QP at one of the bounds: the sizes between these two are the
        # ones the rate modes can reach.
        r = run(base + motion + qpel + ["--mode", "cq", "--quant", str(mode)])
    elif mode in ("abr", "cbr"):
        r = run(base + rate + motion + qpel + ["--mode", mode])
    elif mode == "2pass":
        log = os.path.join(work, "kelo2pass.log")
        r = run(base + motion + ["--mode", "pass1", "--log", log])
        if r.returncode == 0:
            r = run(base + rate + motion + qpel + ["--mode", "pass2", "--log", log])
    else:
        raise ValueError(mode)
    return r.returncode == 0, r.stderr


# ---------------------------------------------------------------------------
# Measurements


def packet_sizes(path):
    r = run(["ffprobe", "-v", "error", "-show_entries", "packet=size", "-of", "csv=p=0", path])
    return [int(x) for x in r.stdout.split() if x.strip()]


def decode_check(path, frames):
    """(ok, message): FFmpeg decodes every picture without an error."""
    r = run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"])
    if r.returncode != 0 or r.stderr.strip():
        return False, r.stderr.strip()[:200]
    r = run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=nb_read_frames", "-of", "csv=p=0", path])
    count = int(r.stdout.strip() or 0)
    return count == frames, f"{count} pictures"


def quality(source, path):
    """(PSNR-Y, SSIM-all) of a stream against its source."""
    r = run(["ffmpeg", "-v", "info", "-threads", "1", "-i", path, "-i", source, "-filter_threads", "1", "-lavfi",
             "[0:v][1:v]psnr;[0:v][1:v]ssim", "-f", "null", "-"], )
    psnr = ssim = float("nan")
    for line in r.stderr.splitlines():
        if "PSNR" in line and " y:" in line:
            psnr = float(line.split(" y:")[1].split()[0])
        if "SSIM" in line and " All:" in line:
            ssim = float(line.split(" All:")[1].split()[0])
    return psnr, ssim


def cbr_stats(sizes, kbps):
    """Worst 1-second window error, leaky-bucket overflows and underflows, tiny VOPs."""
    budget = kbps * 1000 / 8  # bytes per second
    per_frame = budget / FPS
    worst = 0.0
    for start in range(0, len(sizes) - FPS + 1, FPS):
        window = sum(sizes[start:start + FPS])
        worst = max(worst, abs(window / budget - 1.0))
    # Encoder-side bucket of one second: filled by each picture, drained at the
    # channel rate; above the size it overflows, empty it underflows.
    level, overflow, underflow = budget / 2, 0, 0
    for s in sizes:
        level += s - per_frame
        if level > budget:
            overflow += 1
        if level < 0:
            underflow += 1
            level = 0
    skipped = sum(1 for s in sizes if s < 8)
    return worst, overflow, underflow, skipped


def bd_rate(ref, test):
    """Bjontegaard rate difference (%) of test against ref; points are (bytes, metric)."""
    if len(ref) < 4 or len(test) < 4:
        return float("nan")
    # A curve whose quality does not rise with its size (a clip whose whole
    # budget buys nothing more, as a still picture) has no rate to compare.
    for points in (ref, test):
        metric = [p[1] for p in sorted(points)]
        if any(b <= a for a, b in zip(metric, metric[1:])):
            return float("nan")

    def fit(points):
        xs = [p[1] for p in points]
        ys = [math.log(p[0]) for p in points]
        return polyfit3(xs, ys), min(xs), max(xs)

    (pr, lo1, hi1), (pt, lo2, hi2) = fit(ref), fit(test)
    lo, hi = max(lo1, lo2), min(hi1, hi2)
    if hi <= lo:
        return float("nan")
    avg = (integrate(pt, lo, hi) - integrate(pr, lo, hi)) / (hi - lo)
    return (math.exp(avg) - 1.0) * 100.0


def polyfit3(xs, ys):
    # Least squares for y = c0 + c1 x + c2 x^2 + c3 x^3, centred for stability.
    m = sum(xs) / len(xs)
    n = 4
    a = [[0.0] * (n + 1) for _ in range(n)]
    for x, y in zip(xs, ys):
        p = [(x - m) ** k for k in range(n)]
        for i in range(n):
            for j in range(n):
                a[i][j] += p[i] * p[j]
            a[i][n] += p[i] * y
    for col in range(n):
        piv = max(range(col, n), key=lambda r: abs(a[r][col]))
        a[col], a[piv] = a[piv], a[col]
        if abs(a[col][col]) < 1e-300:
            return (m, [0.0] * n)
        for r in range(n):
            if r != col:
                f = a[r][col] / a[col][col]
                for k in range(col, n + 1):
                    a[r][k] -= f * a[col][k]
    return (m, [a[i][n] / a[i][i] for i in range(n)])


def integrate(poly, lo, hi):
    m, c = poly
    def prim(x):
        u = x - m
        return sum(c[k] * u ** (k + 1) / (k + 1) for k in range(4))
    return prim(hi) - prim(lo)


def scene_cuts(host, work, frames, sizes):
    """I-VOP placement on the clip of four unrelated sources: (size, B-VOPs,
    cut positions, I-VOP positions in display order)."""
    rows = []
    for width, height, _ in sizes:
        source = os.path.join(work, f"cuts_{width}x{height}.y4m")
        if not os.path.exists(source):
            continue
        cuts = [k * frames // 4 for k in range(4)]
        for bframes in (False, True):
            out = os.path.join(work, f"scenecut_{width}_{int(bframes)}.m4v")
            # A fixed quantiser: the statistic does not depend on the rate
            # mode, and no picture is skipped, so display positions align.
            cmd = [host, "encode", source, "-o", out, "--via", "library", "--mode", "cq", "--quant", "5"]
            r = run(cmd + (["--bframes"] if bframes else []))
            if r.returncode != 0:
                continue
            r = run(["ffprobe", "-v", "error", "-show_entries", "frame=pict_type", "-of", "csv=p=0", out])
            types = [t.strip() for t in r.stdout.split()]
            rows.append((f"{width}x{height}", bframes, cuts, [i for i, t in enumerate(types) if t == "I"]))
    return rows


# ---------------------------------------------------------------------------


# ---------------------------------------------------------------------------
# The opening of a two-pass encode against the rest

OPENING_FRAMES = 250
# (name, width, height, lavfi graph, rates, pictures): the three steady clips
# at two rates each, and the cells where an opening swung or sat above its
# plan: a pan (the rate table's clip), a short noisy clip, a zoom whose rest
# runs at QP 3, and heavy noise at targets below what a second pass reaches.
OPENING_CLIPS = [
    ("testsrc2+noise", 352, 288, "testsrc2=s=352x288:r=25,noise=alls=6:allf=t", (500, 2000), 250),
    ("testsrc2+noise", 720, 576, "testsrc2=s=720x576:r=25,noise=alls=6:allf=t", (1000, 3000), 250),
    ("mandelbrot", 720, 576, "mandelbrot=s=720x576:r=25", (1000, 3000), 250),
    ("pan", 720, 576, clip_sources(720, 576, 250)["pan"], (480, 1500), 250),
    ("testsrc2+noise, 150", 352, 288, "testsrc2=s=352x288:r=25,noise=alls=6:allf=t", (2000,), 150),
    ("mandelbrot", 352, 288, "mandelbrot=s=352x288:r=25", (3000,), 250),
    ("noise", 352, 288, clip_sources(352, 288, 300)["noise"], (300,), 300),
    ("noise", 720, 576, clip_sources(720, 576, 300)["noise"], (1000,), 300),
]


# The streams of the two-pass rows of the rate table: every clip at every
# rate of each size, 300 pictures.
def opening_table_cells():
    cells = []
    for width, height, rates in ((352, 288, (300, 600, 1000, 1500)), (720, 576, (1000, 2000, 3500, 5000))):
        for name, graph in clip_sources(width, height, 300).items():
            cells.append((name, width, height, graph, rates, 300))
    return cells


def psnr_per_picture(source, path, stats):
    run(["ffmpeg", "-v", "error", "-threads", "1", "-i", path, "-i", source, "-lavfi",
         f"[0:v][1:v]psnr=stats_file={stats}", "-f", "null", "-"])
    with open(stats) as f:
        return [float(re.search(r"psnr_y:([\d.]+|inf)", line).group(1)) for line in f]


def quant_per_picture(path):
    """Mean macroblock QP of every picture, in decoding order."""
    r = run(["ffmpeg", "-nostats", "-threads", "1", "-debug", "qp", "-i", path, "-f", "null", "-"])
    pictures, rows = [], None
    for line in r.stderr.splitlines():
        if "New frame, type:" in line:
            rows = []
            pictures.append(rows)
        elif rows is not None:
            # A row of macroblocks: two characters each.
            m = re.match(r"\[mpeg4 @ [^]]+\] ((?:[ \d]\d)+)$", line)
            if m:
                rows += [int(m.group(1)[k:k + 2]) for k in range(0, len(m.group(1)), 2)]
    return [sum(p) / len(p) for p in pictures if p]


def pictures_shown(path):
    """(type, bytes) of every picture in display order."""
    r = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pict_type,pkt_size",
             "-of", "csv=p=0", path])
    shown = []
    for line in r.stdout.split():
        fields = line.strip().split(",")
        if len(fields) >= 2:
            size, kind = (fields[0], fields[1]) if fields[0].isdigit() else (fields[1], fields[0])
            shown.append((kind, int(size)))
    return shown


def opening_peak(shown):
    """The largest P-VOP among pictures 1-11 against the median P-VOP of pictures 50-99."""
    early = [s for k, s in shown[1:12] if k == "P"]
    rest = sorted(s for k, s in shown[50:100] if k == "P")
    if not early or not rest:
        return float("nan")
    return max(early) / rest[len(rest) // 2]


def split_means(values):
    return sum(values[:25]) / 25, sum(values[50:100]) / 50


def opening_sources(args, work):
    """The cells --cells and --only choose, each clip made in work once:
    (name, width, height, y4m path, rates, frames)."""
    cells = {"opening": OPENING_CLIPS, "table": opening_table_cells(),
             "all": OPENING_CLIPS + opening_table_cells()}[args.cells]
    for name, width, height, graph, rates, frames in cells:
        if args.only and not any(o in f"{name} {width}x{height}" for o in args.only.split(",")):
            continue
        source = os.path.join(work, f"{name.replace(' ', '').replace(',', '_')}_{width}x{height}_{frames}.y4m")
        if not os.path.exists(source):
            make_clip(graph, frames, source)
        yield name, width, height, source, rates, frames


# A target far below what any clip reaches: the second pass then codes at
# its coarsest QPs throughout.
REACH_KBPS = 20


def reach(args):
    """For each clip of the chosen cells, with and without B-VOPs: the least
    rate our second pass reaches (its rate at a target of REACH_KBPS) beside
    the rate the host's warning gives before coding, and the cells' targets
    that lie below the rate reached (out of reach) and whether the host warns
    of them."""
    work = args.out or tempfile.mkdtemp(prefix="kelo_reach_")
    os.makedirs(work, exist_ok=True)
    tools_choices = {"off": (False,), "on": (True,), "both": (False, True)}[args.tools]
    clips = {}
    for name, width, height, source, rates, frames in opening_sources(args, work):
        clip = clips.setdefault(source, dict(name=name, size=f"{width}x{height}", frames=frames, rates=set()))
        clip["rates"].update(rates)

    def measure(task):
        source, tools = task
        base = os.path.join(work, f"{os.path.basename(source)[:-4]}_reach_{int(tools)}")
        out = base + ".m4v"
        with tempfile.TemporaryDirectory(dir=work) as tmp:
            ok, err = kelo_encode(args.host, source, out, "2pass", REACH_KBPS, tmp, tools)
        said = re.search(r"below the about ([\d.]+) kbit/s", err)
        frames = clips[source]["frames"]
        return dict(ok=ok, reached=os.path.getsize(out) * 8 * FPS / frames / 1000 if ok else float("nan"),
                    said=float(said.group(1)) if said else float("nan"))

    tasks = [(source, tools) for source in clips for tools in tools_choices]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(args.jobs, 1)) as pool:
        rows = list(pool.map(measure, tasks))
    print("| clip | size | tools | reached at %d kbit/s | said before coding | said / reached "
          "| targets below the rate reached: said? |" % REACH_KBPS)
    print("|---|---|---|---|---|---|---|")
    for (source, tools), r in zip(tasks, rows):
        c = clips[source]
        below = sorted(k for k in c["rates"] if k < r["reached"])
        marks = ", ".join(f"{k} {'yes' if k < r['said'] else 'no'}" for k in below)
        print(f"| {c['name']} | {c['size']} | {'B+qpel+4mv' if tools else 'P only'} | {r['reached']:.1f} "
              f"| {r['said']:.1f} | {r['said'] / r['reached']:.2f} | {marks} |")
    if not args.out:
        shutil.rmtree(work, ignore_errors=True)


def opening(args):
    work = args.out or tempfile.mkdtemp(prefix="kelo_opening_")
    os.makedirs(work, exist_ok=True)
    hosts = [("kelo", args.host)]
    for k, b in enumerate(args.baseline or []):
        name, _, path = b.rpartition("=")
        hosts.append((name or ("baseline" if k == 0 else f"baseline{k + 1}"), path))
    who_wanted = set(args.who.split(",")) if args.who else None
    tools_choices = {"off": (False,), "on": (True,), "both": (False, True)}[args.tools]
    tasks = []
    for name, width, height, source, rates, frames in opening_sources(args, work):
        for kbps in rates:
            for tools in tools_choices:
                for who, host in hosts + [("libxvid", None)]:
                    if who_wanted is None or who in who_wanted:
                        tasks.append((name, width, height, source, frames, kbps, tools, who, host))

    def measure(task):
        name, width, height, source, frames, kbps, tools, who, host = task
        base = os.path.join(work, f"{os.path.basename(source)[:-4]}_{kbps}_{int(tools)}_{who}")
        out = base + ".m4v"
        cached = base + ".json"
        if os.path.exists(cached):
            with open(cached) as f:
                return json.load(f)
        with tempfile.TemporaryDirectory(dir=work) as tmp:
            if who == "libxvid":
                ok, err = ffmpeg_encode(source, out, "libxvid", "2pass", kbps, tmp, tools)
            else:
                ok, err = kelo_encode(host, source, out, "2pass", kbps, tmp, tools)
        row = dict(clip=name, size=f"{width}x{height}", kbps=kbps, tools=tools, who=who)
        if not ok:
            row["failed"] = err.strip()[:200]
            return row
        target = frames * kbps * 1000 / 8 / FPS
        row["error"] = os.path.getsize(out) / target - 1.0
        row["psnr"] = split_means(psnr_per_picture(source, out, base + ".psnr"))
        row["quant"] = split_means(quant_per_picture(out))
        row["peak"] = opening_peak(pictures_shown(out))
        row["notes"] = [l for l in err.splitlines() if "warning" in l or "note" in l]
        if who == "kelo" and not args.no_fixed:
            # The content's own gap: our constant QP at the QP the pass runs at.
            q = round(row["quant"][1])
            fixed = base + f"_q{q}.m4v"
            motion = ["--bframes", "--4mv", "--qpel"] if tools else []
            run([host, "encode", source, "-o", fixed, "--via", "library", "--mode", "cq", "--quant", str(q)] + motion)
            row["fixed"] = (q, split_means(psnr_per_picture(source, fixed, base + "_fixed.psnr")),
                            opening_peak(pictures_shown(fixed)))
        with open(cached, "w") as f:
            json.dump(row, f)
        return row

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(args.jobs, 1)) as pool:
        rows = list(pool.map(measure, tasks))

    print("| clip | size | kbit/s | tools | encoder | PSNR-Y 0-24 | PSNR-Y 50-99 | difference | QP 0-24 | QP 50-99 "
          "| largest P 1-11 / median P 50-99 | size / target |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        tools = "B+qpel+4mv" if r["tools"] else "P only"
        lead = f"| {r['clip']} | {r['size']} | {r['kbps']} | {tools} | {r['who']} "
        if "failed" in r:
            print(lead + "| failed | | | | | | |")
            continue
        (a, b), (qa, qb) = r["psnr"], r["quant"]
        print(lead + f"| {a:.2f} | {b:.2f} | {a - b:+.2f} | {qa:.1f} | {qb:.1f} | {r['peak']:.2f} "
              f"| {100 * r['error']:+.1f} % |")
        if "fixed" in r:
            q, (fa, fb), peak = r["fixed"]
            print(f"| {r['clip']} | {r['size']} | | {tools} | kelo, constant QP {q} | {fa:.2f} | {fb:.2f} "
                  f"| {fa - fb:+.2f} | {q} | {q} | {peak:.2f} | |")
    if not args.out:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="build/kelo-host")
    ap.add_argument("--sizes", default="cif,d1")
    ap.add_argument("--clips", default="cuts,pan,noise")
    ap.add_argument("--rates", default=None, help="kbit/s list in place of each size's four")
    ap.add_argument("--tools", choices=["off", "on", "both"], default="both",
                    help="P-VOPs only, B-VOPs with quarter pel and four vectors, or both")
    ap.add_argument("--frames", type=int, default=300)
    ap.add_argument("--quick", action="store_true", help="CIF only, two rates")
    ap.add_argument("--encoders", default="mpeg4,libxvid,kelo", help="encoders to measure")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                    help="encodes run at once (each peer runs on one thread)")
    ap.add_argument("--out", default=None, help="keep the streams and a JSON of the results here")
    ap.add_argument("--report", metavar="DIR", help="only print the tables of every stream measured in DIR")
    ap.add_argument("--opening", action="store_true",
                    help="only compare the first second of two-pass encodes with the rest")
    ap.add_argument("--baseline", metavar="[NAME=]HOST", action="append",
                    help="--opening: another build's kelo-host beside ours (may be given more than once)")
    ap.add_argument("--who", help="--opening: only these encoders (kelo, libxvid, baseline names)")
    ap.add_argument("--only", help="--opening: only the clips whose name and size contain one of these words")
    ap.add_argument("--cells", choices=["opening", "table", "all"], default="opening",
                    help="--opening: its own clips, the two-pass streams of the rate table, or both")
    ap.add_argument("--no-fixed", action="store_true", help="--opening: no constant-QP rows")
    ap.add_argument("--reach", action="store_true",
                    help="the least rate our second pass reaches on the --cells clips against the rate the host "
                         "says before coding")
    args = ap.parse_args()
    if args.reach:
        reach(args)
        return
    if args.opening:
        opening(args)
        return
    if args.report:
        rows = []
        for name in sorted(os.listdir(args.report)):
            if name.endswith(".m4v.json"):
                with open(os.path.join(args.report, name)) as f:
                    rows.append(json.load(f))
        report(rows)
        return

    for tool in ("ffmpeg", "ffprobe"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed")
    have_kelo = kelo_available(args.host)
    work = args.out or tempfile.mkdtemp(prefix="kelo_rate_")
    os.makedirs(work, exist_ok=True)

    all_sizes = {"cif": (352, 288, [300, 600, 1000, 1500]), "d1": (720, 576, [1000, 2000, 3500, 5000])}
    sizes = [all_sizes[k] for k in args.sizes.split(",")]
    if args.rates:
        sizes = [(w, h, [int(r) for r in args.rates.split(",")]) for w, h, _ in sizes]
    tool_choices = {"off": (False,), "on": (True,), "both": (False, True)}[args.tools]
    if args.quick:
        sizes = [(352, 288, [400, 1000])]
    encoders = [(e, "kelo" if e == "kelo" else "ffmpeg") for e in args.encoders.split(",")]
    modes = {"mpeg4": ["abr", "cbr", "2pass"], "libxvid": ["abr", "2pass"], "kelo": ["abr", "cbr", "2pass"]}

    tasks = []
    if "kelo" in args.encoders.split(","):
        for width, height, _ in sizes:
            for name in args.clips.split(","):
                for tools in tool_choices:
                    for q in QP_BOUNDS:
                        source = os.path.join(work, f"{name}_{width}x{height}.y4m")
                        tasks.append((source, name, width, height, 0, "kelo", "kelo", q, tools))
    for width, height, rates in sizes:
        for name, graph in clip_sources(width, height, args.frames).items():
            if name not in args.clips.split(","):
                continue
            source = os.path.join(work, f"{name}_{width}x{height}.y4m")
            if not os.path.exists(source):
                make_clip(graph, args.frames, source)
            for kbps in rates:
                for enc, kind in encoders:
                    for mode in modes[enc]:
                        for tools in tool_choices:
                            tasks.append((source, name, width, height, kbps, enc, kind, mode, tools))

    def measure(task):
        source, name, width, height, kbps, enc, kind, mode, tools = task
        out = os.path.join(work, f"{name}_{width}_{kbps}_{enc}_{mode}_{int(tools)}.m4v")
        row = dict(clip=name, size=f"{width}x{height}", kbps=kbps, encoder=enc, mode=mode, tools=tools)
        if mode in QP_BOUNDS:
            out = os.path.join(work, f"{name}_{width}_q{mode}_{enc}_bound_{int(tools)}.m4v")
            row = dict(clip=name, size=f"{width}x{height}", encoder=enc, mode="bound", quant=mode, tools=tools)
        cached = out + ".json"
        if os.path.exists(cached):
            with open(cached) as f:
                return json.load(f)
        if kind == "kelo" and not have_kelo:
            row["missing"] = True
            return row
        with tempfile.TemporaryDirectory(dir=work) as tmp:
            if kind == "ffmpeg":
                ok, err = ffmpeg_encode(source, out, enc, mode, kbps, tmp, tools)
            else:
                ok, err = kelo_encode(args.host, source, out, mode, kbps, tmp, tools)
        if not ok:
            row["failed"] = err.strip()[:200]
            return row
        if mode in QP_BOUNDS:
            row["bound_bytes"] = os.path.getsize(out)
            with open(cached, "w") as f:
                json.dump(row, f)
            return row
        packets = packet_sizes(out)
        target = args.frames * kbps * 1000 / 8 / FPS
        row["target"] = target
        row["bytes"] = os.path.getsize(out)
        row["error"] = abs(row["bytes"] / target - 1.0)
        row["decodes"], row["decode_note"] = decode_check(out, args.frames)
        row["psnr"], row["ssim"] = quality(source, out)
        if mode == "cbr":
            row["window"], row["overflow"], row["underflow"], row["skipped"] = cbr_stats(packets, kbps)
            # Our skipped pictures are VOPs of not-coded macroblocks; the
            # host counts them.
            counted = re.search(r"skipped (\d+)", err or "")
            if kind == "kelo" and counted:
                row["skipped"] = int(counted.group(1))
        with open(cached, "w") as f:
            json.dump(row, f)
        print(json.dumps(row), flush=True)
        return row

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(args.jobs, 1)) as pool:
        results = list(pool.map(measure, tasks))

    report(results)
    if have_kelo and "kelo" in args.encoders.split(",") and "cuts" in args.clips.split(","):
        print("\n## Scene cuts: I-VOPs of the clip of four unrelated sources (display order)\n")
        print("| size | B-VOPs | cuts | I-VOPs | verdict |")
        print("|---|---|---|---|---|")
        for size, bframes, cuts, intra in scene_cuts(args.host, work, args.frames, sizes):
            verdict = "one at each cut, none between" if intra == cuts else "differs"
            print(f"| {size} | {'on' if bframes else 'off'} | {cuts} | {intra} | {verdict} |")
    if args.out:
        with open(os.path.join(args.out, "results.json"), "w") as f:
            json.dump(results, f, indent=1)
    else:
        shutil.rmtree(work, ignore_errors=True)


def target_bytes(row):
    return row.get("target", 300 * row["kbps"] * 1000 / 8 / FPS)


def mean_pct(errs):
    return f"{100 * sum(errs) / len(errs):.1f} %" if errs else "-"


def report(results):
    bounds = {}
    for r in results:
        if r.get("mode") == "bound" and "bound_bytes" in r:
            bounds[(r["clip"], r["size"], r["tools"], r["quant"])] = r["bound_bytes"]
    results = [r for r in results if r.get("mode") != "bound"]
    done = [r for r in results if "bytes" in r]

    # A target is reachable when it lies between our sizes at the two QP
    # bounds; a peer's stream is judged by the same bounds, so each mode's
    # mean over reachable streams covers the same clips and rates.
    def reach(r):
        lo = bounds.get((r["clip"], r["size"], r["tools"], QP_BOUNDS[1]))
        hi = bounds.get((r["clip"], r["size"], r["tools"], QP_BOUNDS[0]))
        if lo is None or hi is None:
            return None
        t = target_bytes(r)
        return "over" if t < lo else "under" if t > hi else "reachable"

    if bounds:
        print(f"\n## Our sizes at fixed QP {QP_BOUNDS[0]} and {QP_BOUNDS[1]} (the rate modes' bounds), bytes\n")
        print(f"| clip | size | tools | QP {QP_BOUNDS[1]} | QP {QP_BOUNDS[0]} | reachable targets (kbit/s) |")
        print("|---|---|---|---|---|---|")
        for clip, size, tools in sorted({k[:3] for k in bounds}):
            rates = sorted({r["kbps"] for r in done if (r["clip"], r["size"], r["tools"]) == (clip, size, tools)
                            and reach(r) == "reachable"})
            print(f"| {clip} | {size} | {'B+qpel+4mv' if tools else 'P only'} "
                  f"| {bounds.get((clip, size, tools, QP_BOUNDS[1]), '-')} "
                  f"| {bounds.get((clip, size, tools, QP_BOUNDS[0]), '-')} | {', '.join(map(str, rates)) or '-'} |")

    print("\n## Size accuracy (mean |size - target| / target, all clips and rates)\n")
    print("| encoder | mode | tools | mean error | worst | streams | reachable: mean error | reachable: worst "
          "| reachable: within 3 % | out of reach: mean error | decode failures |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    keys = sorted({(r["encoder"], r["mode"], r["tools"]) for r in results})
    for enc, mode, tools in keys:
        rows = [r for r in done if (r["encoder"], r["mode"], r["tools"]) == (enc, mode, tools)]
        if not rows:
            print(f"| {enc} | {mode} | {'B+qpel+4mv' if tools else 'P only'} | not measured | | 0 | | | | | |")
            continue
        errs = [r["error"] for r in rows]
        near = [r["error"] for r in rows if reach(r) == "reachable"]
        far = [r["error"] for r in rows if reach(r) in ("over", "under")]
        bad = sum(1 for r in rows if not r["decodes"])
        print(f"| {enc} | {mode} | {'B+qpel+4mv' if tools else 'P only'} | {mean_pct(errs)} "
              f"| {100 * max(errs):.1f} % | {len(rows)} | {mean_pct(near)} "
              f"| {f'{100 * max(near):.1f} %' if near else '-'} | {sum(1 for e in near if e <= 0.03)} of {len(near)} "
              f"| {mean_pct(far)} ({len(far)}) | {bad} |")

    misses = sorted((r for r in done if r["encoder"] == "kelo" and reach(r) == "reachable" and r["error"] > 0.03),
                    key=lambda r: (r["mode"], r["clip"], r["size"], r["tools"], r["kbps"]))
    if misses:
        print("\n## Our reachable streams more than 3 % off their target\n")
        print("| mode | clip | size | tools | kbit/s | size / target |")
        print("|---|---|---|---|---|---|")
        for r in misses:
            print(f"| {r['mode']} | {r['clip']} | {r['size']} | {'B+qpel+4mv' if r['tools'] else 'P only'} "
                  f"| {r['kbps']} | {r['bytes'] / target_bytes(r):.3f} |")

    clips = sorted({r["clip"] for r in done})
    print("\n## Size accuracy by clip (mean |size - target| / target over sizes and rates; in brackets over the "
          "reachable ones)\n")
    print("| encoder | mode | tools | " + " | ".join(clips) + " |")
    print("|---|---|---|" + "---|" * len(clips))
    for enc, mode, tools in keys:
        cells = []
        for clip in clips:
            rows = [r for r in done if (r["encoder"], r["mode"], r["tools"], r["clip"]) == (enc, mode, tools, clip)]
            near = [r["error"] for r in rows if reach(r) == "reachable"]
            cells.append(f"{mean_pct([r['error'] for r in rows])} ({mean_pct(near)})" if rows else "")
        print(f"| {enc} | {mode} | {'B+qpel+4mv' if tools else 'P only'} | " + " | ".join(cells) + " |")

    print("\n## Constant bit rate: 1-second windows and a one-second leaky bucket\n")
    print("| encoder | tools | worst window | overflows | underflows | skipped pictures |")
    print("|---|---|---|---|---|---|")
    for enc, mode, tools in keys:
        if mode != "cbr":
            continue
        rows = [r for r in done if (r["encoder"], r["mode"], r["tools"]) == (enc, mode, tools)]
        if rows:
            print(f"| {enc} | {'B+qpel+4mv' if tools else 'P only'} | {100 * max(r['window'] for r in rows):.1f} % "
                  f"| {sum(r['overflow'] for r in rows)} | {sum(r['underflow'] for r in rows)} "
                  f"| {sum(r['skipped'] for r in rows)} |")

    print("\n## BD-rate at equal quality (negative: fewer bytes than the reference)\n")
    print("| clip | size | test | reference | tools | BD-rate PSNR-Y | BD-rate SSIM |")
    print("|---|---|---|---|---|---|---|")
    pairs = [(("kelo", "2pass"), ("kelo", "abr")), (("kelo", "2pass"), ("libxvid", "2pass")),
             (("kelo", "2pass"), ("mpeg4", "2pass")), (("kelo", "abr"), ("libxvid", "abr")),
             (("kelo", "abr"), ("mpeg4", "abr")), (("mpeg4", "2pass"), ("libxvid", "2pass"))]
    for clip, size in sorted({(r["clip"], r["size"]) for r in done}):
        for test, ref in pairs:
            for tools in (False, True):
                def pts(enc_mode, metric):
                    return sorted((r["bytes"], r[metric]) for r in done
                                  if (r["clip"], r["size"], r["encoder"], r["mode"], r["tools"]) ==
                                  (clip, size) + enc_mode + (tools,))
                tp, rp = pts(test, "psnr"), pts(ref, "psnr")
                if len(tp) < 4 or len(rp) < 4:
                    continue
                ts, rs = pts(test, "ssim"), pts(ref, "ssim")
                def pct(v):
                    return "n/a" if math.isnan(v) else f"{v:+.1f} %"
                print(f"| {clip} | {size} | {' '.join(test)} | {' '.join(ref)} | {'B+qpel+4mv' if tools else 'P only'} "
                      f"| {pct(bd_rate(rp, tp))} | {pct(bd_rate(rs, ts))} |")


if __name__ == "__main__":
    main()
