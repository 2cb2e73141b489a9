#!/usr/bin/env python3
"""How far our average bit rate and second pass land from --kbps on clean
clips: lavfi testsrc2 (no noise) at CIF and D1, 100 and 300 pictures at 25
fps, three rates each, without and with --bframes (as the README states
them, with no other tool). Each row gives the size against the target
(size / (pictures x kbps / 25 / 8) - 1) for --mode abr and for --mode pass2
after --mode pass1, and the reachable range: our sizes at fixed QP 22 and
QP 2, the rate modes' default bounds, as a rate.

    bench/rate_clean.py [--host build/kelo-host] [--jobs 4]

The README's ranges come from bench/readme_ranges.py, which measures the
same over more contents, sizes and tools; this script keeps the table of
testsrc2 alone in bench/README.md ("Average bit rate and second pass on
clean clips").
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

FPS = 25
CLIPS = [("352x288", [200, 300, 600, 1000, 1500, 2000]), ("720x576", [600, 1000, 2000, 4000, 6000])]
LENGTHS = [100, 300]


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{r.stderr}")


def kbps_of(path, pictures):
    return os.path.getsize(path) * 8 / (pictures / FPS) / 1000


def encode(host, work, clip, pictures, bframes, mode, kbps):
    tag = f"{os.path.basename(clip)}_{'b' if bframes else 'p'}_{mode}_{kbps}"
    out = os.path.join(work, tag + ".m4v")
    base = [host, "encode", clip, "-o", out, "--via", "library", "-q"] + (["--bframes"] if bframes else [])
    if mode in ("qp2", "qp22"):
        run(base + ["--mode", "cq", "--quant", mode[2:]])
    elif mode == "abr":
        run(base + ["--mode", "abr", "--kbps", str(kbps)])
    else:
        log = os.path.join(work, tag + ".log")
        run([host, "encode", clip, "--via", "library", "-q", "--mode", "pass1", "--log", log] +
            (["--bframes"] if bframes else []))
        run(base + ["--mode", "pass2", "--kbps", str(kbps), "--log", log])
    return kbps_of(out, pictures)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="build/kelo-host")
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()
    host = os.path.abspath(args.host)
    with tempfile.TemporaryDirectory() as work:
        tasks = {}
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            clips = {}
            for size, _ in CLIPS:
                for pictures in LENGTHS:
                    clip = os.path.join(work, f"testsrc2_{size}_{pictures}.y4m")
                    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                         f"testsrc2=s={size}:r={FPS}", "-frames:v", str(pictures), "-pix_fmt", "yuv420p", clip])
                    clips[size, pictures] = clip
            for size, rates in CLIPS:
                for pictures in LENGTHS:
                    for bframes in (False, True):
                        clip = clips[size, pictures]
                        for mode in ("qp2", "qp22"):
                            tasks[size, pictures, bframes, mode, 0] = pool.submit(
                                encode, host, work, clip, pictures, bframes, mode, 0)
                        for kbps in rates:
                            for mode in ("abr", "pass2"):
                                tasks[size, pictures, bframes, mode, kbps] = pool.submit(
                                    encode, host, work, clip, pictures, bframes, mode, kbps)
        got = {key: task.result() for key, task in tasks.items()}
    print("| size | pictures | B-VOPs | QP 22 .. QP 2 (kbit/s) | --kbps | abr | pass2 |")
    print("|---|---|---|---|---|---|---|")
    for size, rates in CLIPS:
        for pictures in LENGTHS:
            for bframes in (False, True):
                reach = f"{got[size, pictures, bframes, 'qp22', 0]:.0f} .. {got[size, pictures, bframes, 'qp2', 0]:.0f}"
                for kbps in rates:
                    cells = [f"{got[size, pictures, bframes, mode, kbps] / kbps - 1:+.1%}".replace("%", " %")
                             for mode in ("abr", "pass2")]
                    print(f"| {size} | {pictures} | {'on' if bframes else 'off'} | {reach} | {kbps} | "
                          f"{cells[0]} | {cells[1]} |")


if __name__ == "__main__":
    main()
