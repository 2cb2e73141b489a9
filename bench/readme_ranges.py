#!/usr/bin/env python3
"""The ranges the README states, measured over many sizes, contents and
settings in one run.

Contents (lavfi, 25 fps, 4:2:0): testsrc2, mandelbrot (a zoom into the
set), smptebars (still), noise (testsrc2 under strong temporal noise), pan
(a still picture panned across for 5 seconds, then still), zoom (a still
picture zoomed into) and cuts (four unrelated sources); the last three
come from bench/rate_compare.py.

1. remux: our AVI (constant quality, --via library, the encoder's default
   key-frame span) copied with `ffmpeg -c copy -tag:v TAG` and decoded by
   FFmpeg (-threads 1), against our decode (--via library, the encoder's
   reconstruction), per picture: MP4V as written in FFmpeg's defaults, with
   -idct xvid and with -idct xvid -flags +bitexact, XVID in its defaults and with -flags
   +bitexact, DX50. Every content at every size of REMUX_SIZES (multiples
   of 16 and not, small and large) with every tool set of REMUX_TOOLS at
   QP 4, and with and without --bframes at the QPs of REMUX_QUANTS; 300
   pictures, the worst picture taken over the first 60 and over all.
2. rate: --mode abr and --mode pass2 (after --mode pass1) against --kbps,
   every content at RATE_SIZES, 100 and 300 pictures, with the tool sets of
   RATE_TOOLS, at five targets spread evenly (in log rate) over what the
   rate modes can reach: our rates at --quant 22 and --quant 2 with the same
   tools, the modes' default QP bounds.
3. quantisers: every constant-quality encode with --bframes codes its I- and
   P-VOPs at --quant and its B-VOPs at min(3 x --quant / 2 + 1, 31), and
   every first pass at 2 and 4 (the summary's mean QP against its VOP
   counts); a second pass comes out at or under its first pass's rate.

Every FFmpeg decode must give one picture per input picture. At most --jobs
clips are worked on at once, each by one encode or decode at a time. With
--out each case's figures are kept there and not measured again, and the
rows of every case go to DIR/cases.md; the summary tables go to standard
output.

    bench/readme_ranges.py [--host build/kelo-host] [--jobs 3] [--out DIR]
                           [--parts remux,rate] [--contents a,b] [--quick]
    bench/readme_ranges.py --out DIR --report [--parts ...] [--contents ...]
"""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rate_compare import FPS, clip_sources, make_clip  # noqa: E402

CONTENTS = ["testsrc2", "mandelbrot", "smptebars", "noise", "pan", "zoom", "cuts"]
REMUX_SIZES = ["176x144", "352x288", "720x576", "1280x720",  # multiples of 16
               "40x24", "100x76", "172x140", "200x120", "360x288", "352x280", "640x360", "1270x714"]
REMUX_TOOLS = ["", "--bframes", "--qpel", "--4mv", "--bframes --qpel --4mv", "--mpeg-quant",
               "--mpeg-quant --bframes"]
REMUX_QUANTS = [2, 8, 16]
REMUX_PICTURES = 300
SPANS = [60, 300]
# (tag, FFmpeg's decode flags)
COLUMNS = [("MP4V", ""), ("MP4V", "-idct xvid"), ("MP4V", "-idct xvid -flags +bitexact"), ("XVID", ""),
           ("XVID", "-flags +bitexact"), ("DX50", "")]
RATE_SIZES = ["200x120", "352x288", "720x576", "1280x720"]
RATE_LENGTHS = [100, 300]
RATE_TOOLS = ["", "--bframes", "--qpel", "--bframes --qpel"]
RATE_POINTS = [0.1, 0.3, 0.5, 0.7, 0.9]


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"failed: {' '.join(cmd)}\n{r.stderr[-2000:]}")
    return r.stderr


def graphs(size, frames):
    """lavfi graphs of every content at size (WxH)."""
    w, h = (int(v) for v in size.split("x"))
    g = clip_sources(w, h, frames)
    for name in ("testsrc2", "mandelbrot", "smptebars"):
        g[name] = f"{name}=s={size}:r={FPS},format=yuv420p"
    g["zoom"] = (f"mandelbrot=s={2 * w}x{2 * h}:r={FPS}:start_scale=0.3,trim=end_frame=1,"
                 f"loop=loop=-1:size=1,setpts=N/{FPS}/TB,"
                 f"zoompan=z='1+0.004*on':d=1:x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':s={size}:fps={FPS},"
                 "format=yuv420p")
    return g


def summary(err):
    """(kbit/s coded, I, P, B, mean QP) from an encode's summary line."""
    m = re.search(r"([\d.]+) kbit/s at .*?; I (\d+) P (\d+) B (\d+) skipped \d+; mean QP ([\d.]+)", err)
    if not m:
        raise RuntimeError(f"no summary in:\n{err}")
    return float(m[1]), int(m[2]), int(m[3]), int(m[4]), float(m[5])


def quant_rule_holds(err, ip_quant, b_quant):
    """The summary's mean QP is that of I- and P-VOPs at ip_quant and B-VOPs at b_quant."""
    _, i, p, b, mean = summary(err)
    return abs((ip_quant * (i + p) + b_quant * b) / (i + p + b) - mean) < 0.006


def b_rule(quant):
    return min(quant * 3 // 2 + 1, 31)


def psnr_per_picture(work, theirs, flags, ours):
    """[(Y, worst of U and V)] per picture of FFmpeg's decode of theirs
    (with flags) against ours, paired by their order (FFmpeg gives some of
    an AVI's pictures with B-VOPs no time stamp); None where the plane is
    equal."""
    stats = os.path.join(work, "psnr.log")
    run(["ffmpeg", "-nostdin", "-v", "error", "-threads", "1"] + flags.split() +
        ["-i", theirs, "-i", ours, "-filter_threads", "1", "-lavfi",
         f"[0]setpts=N/({FPS}*TB)[a];[1]setpts=N/({FPS}*TB)[b];[a][b]psnr=shortest=1:stats_file={stats}",
         "-f", "null", "-"])
    pictures = []
    with open(stats) as f:
        for line in f:
            v = dict(kv.split(":") for kv in line.split())
            planes = [None if v[k] == "inf" else float(v[k]) for k in ("psnr_y", "psnr_u", "psnr_v")]
            chroma = [c for c in planes[1:] if c is not None]
            pictures.append((planes[0], min(chroma) if chroma else None))
    return pictures


class Cases:
    """Each case's figures, kept in DIR/name.json when --out is given."""

    def __init__(self, out):
        self.out = out
        self.got = {}

    def path(self, key):
        return os.path.join(self.out, re.sub(r"[^\w.=-]+", "_", "_".join(str(k) for k in key)) + ".json")

    def cached(self, key):
        if key not in self.got and self.out and os.path.exists(self.path(key)):
            with open(self.path(key)) as f:
                self.got[key] = json.load(f)
        return key in self.got

    def keep(self, key, value):
        self.got[key] = value
        if self.out:
            with open(self.path(key), "w") as f:
                json.dump(value, f)


def clip_task(root, cases, content, size, frames, jobs):
    """Runs one clip's cases ((key, function(clip, work, frames)) in jobs)
    one after another, making the clip only when one is not kept yet."""
    todo = [(key, fn) for key, fn in jobs if not cases.cached(key)]
    if not todo:
        return
    work = tempfile.mkdtemp(dir=root)
    clip = os.path.join(work, "clip.y4m")
    make_clip(graphs(size, frames)[content], frames, clip)
    try:
        for key, fn in todo:
            cases.keep(key, fn(clip, work, frames))
    finally:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)


def remux_case(host, quant, tools):
    def measure(clip, work, frames):
        avi, ours = os.path.join(work, "k.avi"), os.path.join(work, "ours.y4m")
        err = run([host, "encode", clip, "-o", avi, "--via", "library", "--quant", str(quant), "-q"] + tools.split())
        run([host, "decode", avi, "--via", "library", "-o", ours, "-q"])
        got = {"quant_rule": quant_rule_holds(err, quant, b_rule(quant)), "vops": summary(err)[1:4]}
        for tag, flags in COLUMNS:
            copy = os.path.join(work, tag + ".avi")
            run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", avi, "-c", "copy", "-tag:v", tag, copy])
            got[decode_name(tag, flags)] = psnr_per_picture(work, copy, flags, ours)
        return got
    return measure


def rate_case(host, tools):
    def measure(clip, work, frames):
        out, log = os.path.join(work, "k.m4v"), os.path.join(work, "pass.log")
        base = [host, "encode", clip, "--via", "library", "-q"] + tools.split()

        def coded(args):
            return run(base + ["-o", out] + args)

        got = {}
        reach = {}
        for quant in (22, 2):
            err = coded(["--quant", str(quant)])
            reach[quant] = os.path.getsize(out) * 8 / (frames / FPS) / 1000
            got[f"quant_rule {quant}"] = quant_rule_holds(err, quant, b_rule(quant))
        got["reach"] = [reach[22], reach[2]]
        err = run([host, "encode", clip, "--via", "library", "-q", "--mode", "pass1", "--log", log] +
                  [t for t in tools.split() if t != "--qpel"])
        got["pass1_kbps"], got["pass1_mean"] = summary(err)[0], summary(err)[4]
        got["pass1_rule"] = quant_rule_holds(err, 2, 4)
        got["targets"] = []
        for point in RATE_POINTS:
            kbps = round(reach[22] * (reach[2] / reach[22]) ** point)
            row = {"kbps": kbps}
            for mode in ("abr", "pass2"):
                coded(["--mode", mode, "--kbps", str(kbps)] + (["--log", log] if mode == "pass2" else []))
                row[mode] = os.path.getsize(out) * 8 / (frames / FPS) / 1000
            got["targets"].append(row)
        return got
    return measure


# ---------------------------------------------------------------------------
# Report


def worst(pictures, span, plane):
    """The lowest PSNR of plane (0 Y, 1 chroma) over the first span pictures,
    None where all are equal."""
    values = [p[plane] for p in pictures[:span] if p[plane] is not None]
    return min(values) if values else None


def spread(values):
    """"exact", or "low .. high" of worst-picture PSNRs with how many were exact."""
    got = [v for v in values if v is not None]
    if not got:
        return "exact" if values else ""
    exact = len(values) - len(got)
    return f"{min(got):.1f} .. {max(got):.1f}" + (f" ({exact} of {len(values)} exact)" if exact else "")


def multiple_of_16(size):
    return all(int(v) % 16 == 0 for v in size.split("x"))


def percent(x):
    return f"{x:+.1%}".replace("%", " %")


def decode_name(tag, flags):
    return f"{tag} {flags}".strip()


# The tool groups of the remux table: what each does to FFmpeg's decode.
TOOL_GROUPS = [("H.263, no quarter pel", lambda t: "--qpel" not in t and "--mpeg-quant" not in t),
               ("--qpel", lambda t: "--qpel" in t),
               ("--mpeg-quant", lambda t: "--mpeg-quant" in t)]


def report_remux(cases, contents):
    got = {k: v for k, v in cases.got.items() if k[0] == "remux" and k[1] in contents}
    if not got:
        return
    names = [decode_name(*c) for c in COLUMNS]
    short = [k for k, v in got.items() if any(len(v[n]) != REMUX_PICTURES for n in names)]
    same = sum(1 for v in got.values() if v["DX50"] == v["MP4V"])
    print(f"### Our AVI retagged: {len(got)} encodes\n")
    print(f"Every decode of FFmpeg gave as many pictures as were coded in {len(got) - len(short)} of {len(got)} "
          f"encodes{' (not ' + str(short) + ')' if short else ''}; DX50 gave MP4V's pictures in {same}.\n")
    print("Worst picture against ours, luma / chroma PSNR (dB), low .. high over every content, size, tool set "
          "and QP of the cell (\"exact\": every picture equal):\n")
    head = [f"{g}, {span} pictures" for g, _ in TOOL_GROUPS for span in SPANS]
    print("| decode | sizes | " + " | ".join(head) + " |")
    print("|---|---|" + "---|" * len(head))
    for name in names:
        if name == "DX50":
            continue
        for sixteen in (True, False):
            cells = []
            for _, wanted in TOOL_GROUPS:
                rows = [v for k, v in got.items() if multiple_of_16(k[2]) == sixteen and wanted(k[4])]
                for span in SPANS:
                    cells.append(f"{spread([worst(r[name], span, 0) for r in rows])} / "
                                 f"{spread([worst(r[name], span, 1) for r in rows])}")
            print(f"| {name} | {'multiples of 16' if sixteen else 'others'} | " + " | ".join(cells) + " |")
    quants = sorted({k[3] for k in got})
    print(f"\nXVID in FFmpeg's defaults at sizes that are not multiples of 16, worst picture's luma over "
          f"{REMUX_PICTURES} pictures (at QP 4 also over the first {SPANS[0]}), low .. high over sizes and tool "
          "sets:\n")
    print(f"| content | QP 4, {SPANS[0]} pictures | " + " | ".join(f"QP {q}" for q in quants) + " |")
    print("|---|---|" + "---|" * len(quants))
    for content in contents:
        cells = []
        for quant, span in [(4, SPANS[0])] + [(q, REMUX_PICTURES) for q in quants]:
            rows = [v for k, v in got.items() if k[1] == content and k[3] == quant and not multiple_of_16(k[2])]
            cells.append(spread([worst(r["XVID"], span, 0) for r in rows]))
        print(f"| {content} | " + " | ".join(cells) + " |")
    bframes = [k for k in got if "--bframes" in k[4]]
    broken = [k for k in bframes if not got[k]["quant_rule"]]
    print(f"\n--mode cq coded its B-VOPs at min(3 x --quant / 2 + 1, 31) in {len(bframes) - len(broken)} of "
          f"{len(bframes)} encodes with --bframes {broken or ''}\n")


def report_rate(cases, contents):
    got = {k: v for k, v in cases.got.items() if k[0] == "rate" and k[1] in contents}
    if not got:
        return
    # A still picture's rate is its key frame's: nothing for a rate to steer,
    # and its reach is a few kbit/s wide.
    steered = {k: v for k, v in got.items() if k[1] != "smptebars"}
    print(f"### Average bit rate and second pass: {len(got)} clips, five targets each\n")
    print("Size against --kbps (size / (pictures x kbps / 25 / 8) - 1) at five targets spread over each clip's "
          "reach (our rates at QP 22 .. QP 2): low .. high, median, and how many within 5 % and 10 %; every "
          "content but smptebars (a still picture, below):\n")

    def cell(values):
        if not values:
            return ""
        values = sorted(values)
        near = [sum(1 for v in values if abs(v) <= bound) for bound in (0.05, 0.10)]
        return (f"{percent(values[0])} .. {percent(values[-1])} ({percent(values[len(values) // 2])}; "
                f"{near[0]}, {near[1]} of {len(values)})")

    def errors(mode, keep, points=range(len(RATE_POINTS))):
        return [v["targets"][i][mode] / v["targets"][i]["kbps"] - 1 for k, v in steered.items() if keep(k)
                for i in points]

    print("| B-VOPs | quarter pel | pictures | abr | pass2 |")
    print("|---|---|---|---|---|")
    for tools in RATE_TOOLS:
        for length in RATE_LENGTHS:
            def keep(k):
                return k[4] == tools and k[3] == length
            print(f"| {'--bframes' in tools and 'on' or 'off'} | {'--qpel' in tools and 'on' or 'off'} | {length} | "
                  f"{cell(errors('abr', keep))} | {cell(errors('pass2', keep))} |")
    print("\nBy content (with and without quarter pel, every size), and the reach at CIF, 300 pictures:\n")
    print("| content | B-VOPs | reach at CIF (kbit/s) | " +
          " | ".join(f"{mode}, {n} pictures" for mode in ("abr", "pass2") for n in RATE_LENGTHS) + " |")
    print("|---|---|---|" + "---|" * 2 * len(RATE_LENGTHS))
    for content in contents:
        if content == "smptebars":
            continue
        for b in (False, True):
            cif = got.get(("rate", content, "352x288", 300, "--bframes" if b else ""))
            reach = f"{cif['reach'][0]:.0f} .. {cif['reach'][1]:.0f}" if cif else ""
            cells = [cell(errors(mode, lambda k: k[1] == content and ("--bframes" in k[4]) == b and k[3] == n))
                     for mode in ("abr", "pass2") for n in RATE_LENGTHS]
            print(f"| {content} | {'on' if b else 'off'} | {reach} | " + " | ".join(cells) + " |")
    print("\n--mode abr by the target's place in the reach (0: the rate at QP 22, 1: at QP 2), every content and "
          "size:\n")
    print("| place | " + " | ".join(f"B-VOPs {'on' if b else 'off'}, {n} pictures"
                                    for b in (False, True) for n in RATE_LENGTHS) + " |")
    print("|---|" + "---|" * 2 * len(RATE_LENGTHS))
    for i, point in enumerate(RATE_POINTS):
        cells = [cell(errors("abr", lambda k: ("--bframes" in k[4]) == b and k[3] == n, [i]))
                 for b in (False, True) for n in RATE_LENGTHS]
        print(f"| {point} | " + " | ".join(cells) + " |")
    still = [v for k, v in got.items() if k[1] == "smptebars"]
    if still:
        print(f"\nsmptebars (still): reach {min(v['reach'][0] for v in still):.0f} .. "
              f"{max(v['reach'][1] for v in still):.0f} kbit/s; abr "
              f"{cell([t['abr'] / t['kbps'] - 1 for v in still for t in v['targets']])}, pass2 "
              f"{cell([t['pass2'] / t['kbps'] - 1 for v in still for t in v['targets']])}")
    over = [(k, t["kbps"]) for k, v in got.items() for t in v["targets"] if t["pass2"] > v["pass1_kbps"] * 1.005]
    print(f"\nSecond passes above the rate their first pass's summary gives: {len(over)} of {5 * len(got)}"
          + (f", on {sorted({k[1] for k, _ in over})}" if over else ""))
    rules = [k for k, v in got.items()
             if not (v["pass1_rule"] and all(ok for n, ok in v.items() if n.startswith("quant_rule")))]
    print(f"Encodes whose mean QP is not that of the rules (cq at 2 and 22, a first pass at 2 and B-VOPs at 4): "
          f"{len(rules)} {rules or ''}")
    means = sorted(v["pass1_mean"] for k, v in got.items() if "--bframes" in k[4])
    cif = got.get(("rate", "testsrc2", "352x288", 300, "--bframes"))
    print(f"First passes with --bframes: mean QP {means[0]:.2f} .. {means[-1]:.2f}"
          + (f" ({cif['pass1_mean']:.2f} over 300 CIF pictures of testsrc2)" if cif else ""))


def print_cases(cases, path):
    with open(path, "w") as f:
        names = [decode_name(*c) for c in COLUMNS]
        f.write("Worst picture's luma / chroma PSNR (dB) over the first 60 and over all 300 pictures.\n\n")
        f.write("| content | size | QP | tools | " + " | ".join(names) + " |\n|---|---|---|---|" +
                "---|" * len(names) + "\n")
        for key, v in sorted((k, v) for k, v in cases.got.items() if k[0] == "remux"):
            cells = [" ".join(f"{worst(v[n], span, 0) or 'exact'}/{worst(v[n], span, 1) or 'exact'}"
                              for span in SPANS) for n in names]
            f.write(f"| {key[1]} | {key[2]} | {key[3]} | {key[4] or 'defaults'} | " + " | ".join(cells) + " |\n")
        f.write("\n| content | size | pictures | tools | reach (kbit/s) | first pass (kbit/s) | --kbps | abr | "
                "pass2 |\n"
                "|---|---|---|---|---|---|---|---|---|\n")
        for key, v in sorted((k, v) for k, v in cases.got.items() if k[0] == "rate"):
            for t in v["targets"]:
                f.write(f"| {key[1]} | {key[2]} | {key[3]} | {key[4] or 'defaults'} | "
                        f"{v['reach'][0]:.0f} .. {v['reach'][1]:.0f} | {v['pass1_kbps']:.1f} | {t['kbps']} | "
                        f"{percent(t['abr'] / t['kbps'] - 1)} | {percent(t['pass2'] / t['kbps'] - 1)} |\n")


def quick_sizes(sizes, quick):
    return [s for s in sizes if s in ("352x288", "200x120")] if quick else sizes


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="build/kelo-host")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--out")
    ap.add_argument("--parts", default="remux,rate")
    ap.add_argument("--contents", default=",".join(CONTENTS))
    ap.add_argument("--quick", action="store_true", help="CIF and 200x120 only")
    ap.add_argument("--report", action="store_true", help="only the tables of the cases kept in --out")
    args = ap.parse_args()
    host = os.path.abspath(args.host)
    if not os.access(host, os.X_OK):
        sys.exit(f"no {host}: build the project first")
    contents = args.contents.split(",")
    parts = args.parts.split(",")
    if args.out:
        os.makedirs(args.out, exist_ok=True)
    cases = Cases(args.out)
    with tempfile.TemporaryDirectory() as root:
        tasks = []
        for content in contents:
            if "remux" in parts:
                for size in quick_sizes(REMUX_SIZES, args.quick):
                    jobs = [(("remux", content, size, 4, tools), remux_case(host, 4, tools)) for tools in REMUX_TOOLS]
                    jobs += [(("remux", content, size, q, tools), remux_case(host, q, tools))
                             for q in REMUX_QUANTS for tools in ("", "--bframes")]
                    tasks.append((content, size, REMUX_PICTURES, jobs))
            if "rate" in parts:
                for size in quick_sizes(RATE_SIZES, args.quick):
                    for length in RATE_LENGTHS:
                        jobs = [(("rate", content, size, length, tools), rate_case(host, tools))
                                for tools in RATE_TOOLS]
                        tasks.append((content, size, length, jobs))
        if args.report:
            tasks = [t for t in tasks if all(cases.cached(key) for key, _ in t[3])]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            running = [pool.submit(clip_task, root, cases, *t) for t in tasks]
            for done, future in enumerate(concurrent.futures.as_completed(running), 1):
                future.result()
                print(f"\r{done} of {len(running)} clips", end="", file=sys.stderr, flush=True)
        print(file=sys.stderr)
    report_remux(cases, contents)
    report_rate(cases, contents)
    if args.out:
        print_cases(cases, os.path.join(args.out, "cases.md"))


if __name__ == "__main__":
    main()
