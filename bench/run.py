#!/usr/bin/env python3
"""Runs varnock and the floor program in alternation on the benchmark
workloads and prints one table: median wall times, the median of the
per-round ratios (varnock / floor, both measured in the same round), the
median ratio of CPU time (user + system, less sensitive to a busy machine
than wall time), and peak RSS against the sum of the decoded layer buffers.

Only the Python standard library is used. Peak RSS comes from getrusage
(os.wait4) of each child. Outputs go to a tmpfs directory by default so that
disk write-back of earlier runs does not leak into later timings.

    cmake --preset bench && cmake --build --preset bench -j2
    bench/run.py                       # all workloads, PNG and TGA, 5 rounds
    bench/run.py --formats tga photo   # a subset
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

WORKLOADS = ["photo", "flat", "many", "big"]
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def run(argv, out_dir, env=None):
    """Runs one program on an empty output directory; returns (seconds,
    peak RSS in KiB, stderr text, CPU seconds of user and system time)."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    err = child.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{argv} failed with status {child.returncode}: {err}")
    return seconds, usage.ru_maxrss, err, usage.ru_utime + usage.ru_stime


def outputs_match(varnock_dir, floor_dir):
    """varnock -layernum names files "<index>-<name>.<ext>", the floor
    "<index>.<ext>"; every pair must hold the same bytes."""
    names = os.listdir(varnock_dir)
    if len(names) != len(os.listdir(floor_dir)):
        return False
    for name in names:
        index, ext = name.split("-", 1)[0], name.rsplit(".", 1)[1]
        with open(os.path.join(varnock_dir, name), "rb") as a, open(
            os.path.join(floor_dir, f"{index}.{ext}"), "rb"
        ) as b:
            while True:
                x, y = a.read(1 << 20), b.read(1 << 20)
                if x != y:
                    return False
                if not x:
                    break
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("workloads", nargs="*", default=WORKLOADS)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--varnock", help="varnock binary (default: BUILD/app/varnock)")
    parser.add_argument("--baseline", help="an older varnock binary to run in the same rounds (before/after)")
    parser.add_argument("--data", help="workload directory (default: BUILD/workloads)")
    parser.add_argument("--out", default="/dev/shm/varnock-bench", help="scratch directory for outputs")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--formats", default="png,tga")
    parser.add_argument("--static-malloc-floor", action="store_true",
                        help="run the floor with glibc's default trim and mmap thresholds (128 KiB) fixed, as a "
                             "program gets them when it never frees a large block: libpng's per-file state then "
                             "goes back to the kernel after every file")
    args = parser.parse_args()
    floor_env = None
    if args.static_malloc_floor:
        floor_env = dict(os.environ, MALLOC_TRIM_THRESHOLD_="131072", MALLOC_MMAP_THRESHOLD_="131072")

    varnock = args.varnock or os.path.join(args.build, "app", "varnock")
    floor = os.path.join(args.build, "bench", "floor")
    data = args.data or os.path.join(args.build, "workloads")
    os.makedirs(data, exist_ok=True)
    missing = [w for w in args.workloads if not os.path.exists(os.path.join(data, w + ".psd"))]
    if missing:
        subprocess.run([os.path.join(args.build, "bench", "make_workloads"), data] + missing, check=True,
                       stdout=subprocess.DEVNULL)

    rows = []
    for workload in args.workloads:
        psd = os.path.join(data, workload + ".psd")
        for fmt in args.formats.split(","):
            rows.append(measure(args, workload, fmt, psd, varnock, floor, floor_env))

    print(f"\n{args.rounds} rounds, medians; ratio = median of per-round time / floor time (min-max)"
          + ("; floor with glibc's static malloc thresholds" if args.static_malloc_floor else "") + "\n")
    before = "| before s | before ratio " if args.baseline else ""
    print(f"| workload | format {before}| varnock s | floor s (load + write) | ratio | ratio range "
          "| CPU-time ratio | varnock peak RSS MiB | floor peak RSS MiB | buffers MiB | RSS - buffers MiB | same bytes as floor |")
    print("|---|---|" + ("---|---|" if args.baseline else "") + "---|---|---|---|---|---|---|---|---|---|")
    for x in rows:
        before = f"| {x['b']:.3f} | {x['b_ratio']:.3f} " if args.baseline else ""
        print(f"| {x['workload']} | {x['format']} {before}| {x['v']:.3f} | {x['f']:.3f} ({x['load']:.2f} + "
              f"{x['write']:.2f}) | {x['v_ratio']:.3f} | {x['lo']:.2f}-{x['hi']:.2f} | {x['v_cpu']:.3f} | {x['rss']:.1f} | "
              f"{x['floor_rss']:.1f} | {x['buffers']:.1f} | {x['rss'] - x['buffers']:+.1f} | "
              f"{'yes' if x['same'] else 'NO'} |")


def measure(args, workload, fmt, psd, varnock, floor, floor_env):
    """All rounds of one workload and format: varnock, the floor and, if
    given, the baseline binary, one after another in every round."""
    option = ["-tga"] if fmt == "tga" else []
    dirs = {k: os.path.join(args.out, k) for k in "vfb"}
    programs = [("v", [varnock, "-layernum"] + option + [psd, dirs["v"] + "/"], None),
                ("f", [floor] + option + [psd, dirs["f"]], floor_env)]
    if args.baseline:
        programs.append(("b", [args.baseline, "-layernum"] + option + [psd, dirs["b"] + "/"], None))
    times = {k: [] for k, _, _ in programs}
    ratios = {k: [] for k, _, _ in programs}
    rss = {k: [] for k, _, _ in programs}
    cpu_ratios = {k: [] for k, _, _ in programs}
    phases, buffers, same = [], 0, None
    for r in range(args.rounds):
        # Rotate who goes first, so that no program always runs on a warmer
        # (or busier) machine.
        order = programs[r % len(programs):] + programs[:r % len(programs)]
        got = {k: run(cmd, dirs[k], env) for k, cmd, env in order}
        if same is None:
            same = outputs_match(dirs["v"], dirs["f"])
        for k in got:
            times[k].append(got[k][0])
            ratios[k].append(got[k][0] / got["f"][0])
            rss[k].append(got[k][1])
            cpu_ratios[k].append(got[k][3] / got["f"][3])
        m = re.search(r"load ([\d.]+) write ([\d.]+) layers \d+ buffers (\d+)", got["f"][2])
        phases.append((float(m.group(1)), float(m.group(2))))
        buffers = int(m.group(3))
        print(f"  {workload} {fmt} round {r + 1}: " + ", ".join(f"{k} {got[k][0]:.3f} s" for k in got)
              + f", ratio {ratios['v'][-1]:.3f}", file=sys.stderr, flush=True)
    shutil.rmtree(args.out, ignore_errors=True)
    row = {
        "workload": workload, "format": fmt,
        "lo": min(ratios["v"]), "hi": max(ratios["v"]),
        "load": statistics.median(p[0] for p in phases), "write": statistics.median(p[1] for p in phases),
        "rss": max(rss["v"]) / 1024, "floor_rss": max(rss["f"]) / 1024, "buffers": buffers / 2**20, "same": same,
    }
    for k in times:
        row[k] = statistics.median(times[k])
        row[k + "_ratio"] = statistics.median(ratios[k])
        row[k + "_cpu"] = statistics.median(cpu_ratios[k])
    return row


if __name__ == "__main__":
    main()
