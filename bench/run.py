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
    bench/run.py                       # photo, photozip, flat, many, big; PNG and TGA, 5 rounds
    bench/run.py --formats tga photo   # a subset
    bench/run.py --config 'j1=-j 1' --config 'default=' photo   # two varnock settings, same rounds
    bench/run.py --rounds 1 --config 'default=' huge             # 7.5 GiB of layers, PNG only
    bench/run.py --config 'full=-full' photozip                  # ZIP with prediction, read with -full
    bench/run.py --peers --rounds 5 blend                        # the render against other programs
    bench/run.py --render --rounds 3 effects-plain effects       # varnock's render of workloads side by side

Each --config NAME=ARGS is one varnock run per round, with ARGS inserted
before the input path; without any, varnock runs once per round with no extra
arguments. The workload huge runs only when named, and in PNG only unless
--formats says otherwise: its TGA files would be 7.5 GiB of output.

The floor decodes raw and RLE channels only and leaves any other channel 0:
on photozip (ZIP with prediction) its files are not compared with varnock's
(n/a) and its times are no floor; compare the configs' times there.

--peers renders each named workload (blend when none is named) to one PNG
of the canvas with varnock -composite, ImageMagick's convert and, where the
Python running this script can import it, psd-tools, in the same rounds, and
prints their median times and peak RSS; a program that fails gets a row that
says why, and the others run on. There is no floor in that mode.

--render runs varnock -list -composite alone on each named workload
(effects-plain and effects when none is named), one after another in every
round in a rotating order, and prints their median times, CPU times and
peak RSS, with the median of the per-round ratios to the first workload.
"""

import argparse
import importlib.util
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import time

WORKLOADS = ["photo", "photozip", "flat", "many", "big"]  # run when no workload is named
KNOWN = WORKLOADS + ["huge", "photoicc"]
# Workloads to render (--peers only): the floor reads four channels of every
# layer and nothing else, so blend's masks are beyond it.
PEER_WORKLOADS = ["blend", "effects", "effects-plain"]
# Workloads of --render when none is named: the pixel layers alone, then the
# same layers with layer effects and adjustment layers (ratio: what they add).
RENDER_WORKLOADS = ["effects-plain", "effects"]
# Workloads whose channels the floor cannot decode (it reads raw and RLE only):
# varnock's files are not compared with its files.
NOT_FLOOR_READABLE = {"photozip"}
# Default formats of a workload when --formats is not given.
DEFAULT_FORMATS = {"huge": "png"}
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


def make_workloads(build, data, workloads):
    """Writes the named workloads that `data` does not hold yet with BUILD's
    make_workloads (the same bytes on every machine)."""
    os.makedirs(data, exist_ok=True)
    missing = [w for w in workloads if not os.path.exists(os.path.join(data, w + ".psd"))]
    if missing:
        subprocess.run([os.path.join(build, "bench", "make_workloads"), data] + missing, check=True,
                       stdout=subprocess.DEVNULL)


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


def output_bytes(out_dir):
    """Total size of the files a run wrote."""
    return sum(entry.stat().st_size for entry in os.scandir(out_dir) if entry.is_file())


def parse_config(text):
    """NAME=ARGS: a name for the table and varnock arguments (shell words)."""
    name, sep, extra = text.partition("=")
    if not sep or not name.strip():
        raise argparse.ArgumentTypeError(f"expected NAME=ARGS, got {text!r}")
    return name.strip(), shlex.split(extra)


def changes_output(extra):
    """Whether arguments make varnock's files legitimately differ from the
    floor's: a compression level other than libpng's default."""
    return any(word.startswith("-z") for word in extra)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("workloads", nargs="*",
                        help=f"any of {', '.join(KNOWN)}; with --peers or --render also {', '.join(PEER_WORKLOADS)} "
                             f"(default: {', '.join(WORKLOADS)}; with --peers {PEER_WORKLOADS[0]}; "
                             f"with --render {', '.join(RENDER_WORKLOADS)})")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--varnock", help="varnock binary (default: BUILD/app/varnock)")
    parser.add_argument("--config", action="append", type=parse_config, default=[], metavar="NAME=ARGS",
                        help="a varnock run per round with ARGS before the input path (repeatable); "
                             "outputs of ARGS with -z are not compared with the floor's")
    parser.add_argument("--baseline", help="an older varnock binary to run in the same rounds (before/after), "
                                           "with no extra arguments")
    parser.add_argument("--data", help="workload directory (default: BUILD/workloads)")
    parser.add_argument("--out", default="/dev/shm/varnock-bench", help="scratch directory for outputs")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--formats", help="png, tga or png,tga (default: png,tga; png for huge)")
    parser.add_argument("--static-malloc-floor", action="store_true",
                        help="run the floor with glibc's default trim and mmap thresholds (128 KiB) fixed, as a "
                             "program gets them when it never frees a large block: libpng's per-file state then "
                             "goes back to the kernel after every file")
    parser.add_argument("--peers", action="store_true",
                        help="render each workload to one PNG with varnock -list -composite, ImageMagick and "
                             "psd-tools (when importable) in the same rounds, instead of splitting it against "
                             "the floor")
    parser.add_argument("--render", action="store_true",
                        help="render each workload with varnock -list -composite alone, the workloads side by side "
                             "in the same rounds, instead of splitting it against the floor")
    parser.add_argument("--convert", default="convert", help="ImageMagick's convert for --peers (default: convert)")
    args = parser.parse_args()
    if not args.workloads:
        args.workloads = RENDER_WORKLOADS if args.render else PEER_WORKLOADS[:1] if args.peers else WORKLOADS
    known = KNOWN + PEER_WORKLOADS if args.peers or args.render else KNOWN
    unknown = [w for w in args.workloads if w not in known]
    if unknown:
        parser.error(f"unknown workload {', '.join(unknown)} (known: {', '.join(known)})")
    if args.peers and args.render:
        parser.error("--peers and --render are separate modes")
    if (args.peers or args.render) and (args.config or args.baseline or args.formats or args.static_malloc_floor):
        parser.error("--peers and --render take none of --config, --baseline, --formats and --static-malloc-floor")
    if args.formats is not None and not set(args.formats.split(",")) <= {"png", "tga"}:
        parser.error(f"--formats: png, tga or png,tga, not {args.formats!r}")
    configs = args.config or [("varnock", [])]
    names = [name for name, _ in configs]
    if len(set(names)) != len(names) or {"floor", "baseline"} & set(names):
        parser.error("--config names must differ from one another and from floor and baseline")
    floor_env = None
    if args.static_malloc_floor:
        floor_env = dict(os.environ, MALLOC_TRIM_THRESHOLD_="131072", MALLOC_MMAP_THRESHOLD_="131072")

    varnock = args.varnock or os.path.join(args.build, "app", "varnock")
    floor = os.path.join(args.build, "bench", "floor")
    data = args.data or os.path.join(args.build, "workloads")
    make_workloads(args.build, data, args.workloads)
    if args.peers:
        peers(args, varnock, data)
        return
    if args.render:
        render(args, varnock, data)
        return

    rows = []
    for workload in args.workloads:
        psd = os.path.join(data, workload + ".psd")
        formats = args.formats or DEFAULT_FORMATS.get(workload, "png,tga")
        for fmt in formats.split(","):
            rows.extend(measure(args, workload, fmt, psd, varnock, configs, floor, floor_env))

    print(f"\n{args.rounds} rounds, medians; ratio = median of per-round time / floor time (min-max); "
          "peak RSS is the highest of the rounds; output bytes and same bytes from the first round"
          + ("; floor with glibc's static malloc thresholds" if args.static_malloc_floor else "") + "\n")
    for name, extra in configs:
        print(f"- {name}: " + " ".join([shlex.quote(varnock), "-layernum"] + [shlex.quote(w) for w in extra]
                                       + ["[-tga] input.psd out/"]))
    if args.baseline:
        print(f"- baseline: {shlex.quote(args.baseline)} -layernum [-tga] input.psd out/")
    for workload in sorted(NOT_FLOOR_READABLE & set(args.workloads)):
        print(f"- {workload}: the floor leaves its ZIP channels 0, so its time there is no floor and its "
              "files are not compared (n/a); compare the configs' times with one another")
    print()
    print("| workload | format | config | s | floor s (load + write) | ratio | ratio range | CPU-time ratio "
          "| peak RSS MiB | floor peak RSS MiB | buffers MiB | RSS - buffers MiB | RSS % of buffers "
          "| output bytes | floor output bytes | same bytes as floor |")
    print("|---" * 16 + "|")
    for x in rows:
        same = "n/a" if x["same"] is None else "yes" if x["same"] else "NO"
        print(f"| {x['workload']} | {x['format']} | {x['name']} | {x['s']:.3f} | {x['floor_s']:.3f} "
              f"({x['load']:.2f} + {x['write']:.2f}) | {x['ratio']:.3f} | {x['lo']:.2f}-{x['hi']:.2f} "
              f"| {x['cpu']:.3f} | {x['rss']:.1f} | {x['floor_rss']:.1f} | {x['buffers']:.1f} "
              f"| {x['rss'] - x['buffers']:+.1f} | {100 * x['rss'] / x['buffers']:.1f}% "
              f"| {x['bytes']} | {x['floor_bytes']} | {same} |")


def measure(args, workload, fmt, psd, varnock, configs, floor, floor_env):
    """All rounds of one workload and format: every varnock config, the floor
    and, if given, the baseline binary, one after another in every round.
    Returns one table row per config, then one for the baseline."""
    option = ["-tga"] if fmt == "tga" else []
    floor_readable = workload not in NOT_FLOOR_READABLE
    # (key, name, argv, environment, whether its files must equal the floor's)
    programs = []
    for i, (name, extra) in enumerate(configs):
        out = os.path.join(args.out, f"v{i}")
        programs.append((f"v{i}", name, [varnock, "-layernum"] + extra + option + [psd, out + "/"], None,
                         floor_readable and not changes_output(extra)))
    programs.append(("f", "floor", [floor] + option + [psd, os.path.join(args.out, "f")], floor_env, False))
    if args.baseline:
        out = os.path.join(args.out, "b")
        programs.append(("b", "baseline", [args.baseline, "-layernum"] + option + [psd, out + "/"], None,
                         floor_readable))
    dirs = {k: os.path.join(args.out, k) for k, *_ in programs}
    times = {k: [] for k, *_ in programs}
    ratios = {k: [] for k, *_ in programs}
    rss = {k: [] for k, *_ in programs}
    cpu_ratios = {k: [] for k, *_ in programs}
    phases, buffers, same, sizes = [], 0, {}, {}
    for r in range(args.rounds):
        # Rotate who goes first, so that no program always runs on a warmer
        # (or busier) machine.
        order = programs[r % len(programs):] + programs[:r % len(programs)]
        got = {k: run(cmd, dirs[k], env) for k, _, cmd, env, _ in order}
        if r == 0:
            for k, _, _, _, check in programs:
                sizes[k] = output_bytes(dirs[k])
                same[k] = outputs_match(dirs[k], dirs["f"]) if check else None
        for k in got:
            times[k].append(got[k][0])
            ratios[k].append(got[k][0] / got["f"][0])
            rss[k].append(got[k][1])
            cpu_ratios[k].append(got[k][3] / got["f"][3])
        m = re.search(r"load ([\d.]+) write ([\d.]+) layers \d+ buffers (\d+)", got["f"][2])
        phases.append((float(m.group(1)), float(m.group(2))))
        buffers = int(m.group(3))
        print(f"  {workload} {fmt} round {r + 1}: "
              + ", ".join(f"{name} {got[k][0]:.3f} s" + ("" if k == "f" else f" ({ratios[k][-1]:.3f})")
                          for k, name, *_ in programs), file=sys.stderr, flush=True)
    shutil.rmtree(args.out, ignore_errors=True)
    floor_row = {
        "workload": workload, "format": fmt, "floor_s": statistics.median(times["f"]),
        "load": statistics.median(p[0] for p in phases), "write": statistics.median(p[1] for p in phases),
        "floor_rss": max(rss["f"]) / 1024, "buffers": buffers / 2**20, "floor_bytes": sizes["f"],
    }
    rows = []
    for k, name, *_ in programs:
        if k == "f":
            continue
        rows.append(dict(floor_row, name=name, s=statistics.median(times[k]), ratio=statistics.median(ratios[k]),
                         lo=min(ratios[k]), hi=max(ratios[k]), cpu=statistics.median(cpu_ratios[k]),
                         rss=max(rss[k]) / 1024, bytes=sizes[k], same=same[k]))
    return rows


def render(args, varnock, data):
    """varnock -list -composite on every workload in turn, in rotating order,
    for all rounds; one table, ratios to the first workload's time in the
    same round."""
    workloads = args.workloads
    times = {w: [] for w in workloads}
    cpu = {w: [] for w in workloads}
    rss = {w: [] for w in workloads}
    ratios = {w: [] for w in workloads}
    for r in range(args.rounds):
        order = workloads[r % len(workloads):] + workloads[:r % len(workloads)]
        got = {}
        for w in order:
            out_dir = os.path.join(args.out, "render")
            got[w] = run([varnock, "-list", "-composite", os.path.join(out_dir, "out.png"),
                          os.path.join(data, w + ".psd")], out_dir)
        for w in workloads:
            times[w].append(got[w][0])
            rss[w].append(got[w][1])
            cpu[w].append(got[w][3])
            ratios[w].append(got[w][0] / got[workloads[0]][0])
        print(f"  round {r + 1}: " + ", ".join(f"{w} {got[w][0]:.3f} s" for w in order), file=sys.stderr,
              flush=True)
    shutil.rmtree(args.out, ignore_errors=True)
    print(f"\n{args.rounds} rounds, medians; ratio = median of per-round time / {workloads[0]}'s time (min-max); "
          "peak RSS is the highest of the rounds\n")
    print(f"- {shlex.quote(varnock)} -list -composite out.png input.psd\n")
    print(f"| workload | median s | ratio to {workloads[0]} | ratio range | CPU s | peak RSS MiB |")
    print("|---" * 6 + "|")
    for w in workloads:
        print(f"| {w} | {statistics.median(times[w]):.3f} | {statistics.median(ratios[w]):.3f} "
              f"| {min(ratios[w]):.2f}-{max(ratios[w]):.2f} | {statistics.median(cpu[w]):.3f} "
              f"| {max(rss[w]) / 1024:.1f} |")


def run_peer(argv, out_dir, output):
    """Runs one program of --peers on an empty output directory. Returns
    (seconds, peak RSS in KiB, None), or (None, None, why) when it cannot be
    started, ends with a status other than 0 or writes no `output`."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    log_path = out_dir + ".log"
    with open(log_path, "wb") as log:
        start = time.perf_counter()
        try:
            child = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT)
        except OSError as error:
            return None, None, f"cannot run {argv[0]}: {error.strerror}"
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode == 0 and os.path.isfile(output):
        return seconds, usage.ru_maxrss, None
    with open(log_path, errors="replace") as log:
        lines = [line.strip() for line in log.read().splitlines() if line.strip()]
    said = " / ".join(lines[:2])[:200].replace("|", "\\|")
    why = f"status {child.returncode}" if child.returncode != 0 else f"status 0 and no {os.path.basename(output)}"
    return None, None, why + (f": {said}" if said else "")


# psd-tools renders from the layers only when forced: otherwise composite()
# returns the file's merged image whenever no version information resource
# says that it has none, as in every workload.
PSD_TOOLS = "import sys; from psd_tools import PSDImage; PSDImage.open(sys.argv[1]).composite(force=True).save(sys.argv[2])"


def peers(args, varnock, data):
    """Every workload rendered by each program in turn, in rotating order,
    for all rounds; one table. Exits with 1 when a program failed."""
    tools = [("varnock", lambda psd, out: [varnock, "-list", "-composite", out, psd]),
             ("ImageMagick", lambda psd, out: [args.convert, psd, "-delete", "0", "-background", "none", "-flatten",
                                               out])]
    have_psd_tools = importlib.util.find_spec("psd_tools") is not None
    if have_psd_tools:
        tools.append(("psd-tools", lambda psd, out: [sys.executable, "-c", PSD_TOOLS, psd, out]))
    rows, any_failed = [], False
    for workload in args.workloads:
        psd = os.path.join(data, workload + ".psd")
        times = {name: [] for name, _ in tools}
        rss = {name: [] for name, _ in tools}
        failed = {}
        for r in range(args.rounds):
            order = tools[r % len(tools):] + tools[:r % len(tools)]
            for name, command in order:
                if name in failed:
                    continue
                out_dir = os.path.join(args.out, name)
                output = os.path.join(out_dir, "out.png")
                seconds, peak, why = run_peer(command(psd, output), out_dir, output)
                if why is not None:
                    failed[name] = why
                    print(f"  {workload} round {r + 1}: {name} FAILED: {why}", file=sys.stderr, flush=True)
                    continue
                times[name].append(seconds)
                rss[name].append(peak)
                print(f"  {workload} round {r + 1}: {name} {seconds:.3f} s", file=sys.stderr, flush=True)
        shutil.rmtree(args.out, ignore_errors=True)
        base = None if "varnock" in failed else statistics.median(times["varnock"])
        for name, _ in tools:
            if name in failed:
                rows.append((workload, name, f"FAILED ({failed[name]})", "n/a", "n/a"))
                any_failed = True
                continue
            median = statistics.median(times[name])
            ratio = "n/a" if base is None else f"{median / base:.2f}"
            rows.append((workload, name, f"{median:.3f}", ratio, f"{max(rss[name]) / 1024:.1f}"))

    print(f"\n{args.rounds} rounds, medians; ratio = median time / varnock's median time; peak RSS is the "
          "highest of the rounds\n")
    for name, command in tools:
        print(f"- {name}: " + " ".join(shlex.quote(word) for word in command("input.psd", "out.png")))
    if not have_psd_tools:
        print("- psd-tools not installed: skipped")
    print()
    print("| workload | tool | median s | ratio to varnock | peak RSS MiB |")
    print("|---" * 5 + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    if any_failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
