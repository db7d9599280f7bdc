#!/usr/bin/python3
"""The varnock Python module against psd-tools: every layer of a workload
decoded to numpy arrays, as whole processes side by side; then varnock
decoding several files on two threads against one after another.

    cmake --preset bench -DPython3_EXECUTABLE=/usr/bin/python3
    cmake --build --preset bench --target _varnock make_workloads -j2
    bench/python_layers.py                          # photo and many, 4 rounds; the pool on photo x4
    bench/python_layers.py --rounds 8 many          # a subset, more rounds
    bench/python_layers.py --pool photo,many,photo,many --no-processes

Processes: each round starts one fresh child per program (interpreter start
and imports included), in a rotating order:

- varnock:      for layer in varnock.open(f).layers: layer.pixels()
- varnock-core: (--core) the extension's Document alone: the records and the
                pixels, without the manifest that varnock.open() builds
- psd-tools:    for layer in PSDImage.open(f).descendants(include_clip=False):
                layer.numpy() (groups passed over)
- python:       an interpreter that does nothing
- numpy:        an interpreter that imports numpy and nothing else

Wall time per child, peak RSS from getrusage (os.wait4; a child holds this
script's own RSS, printed with the table, from the fork until its exec). The
ratio is taken within each round against psd-tools. Each child times its
own import, open and decoding, and reports how many layers it decoded and
their pixels, which must match the layer records of the file (read here
without either library).

Pool: one child imports varnock and, round after round in a rotating order,
decodes every layer of the --pool files in a loop and on a
ThreadPoolExecutor(2), one file per task, and hashes as many buffers with
sha256 the same two ways as a control; the speed-up is the loop's time over
the pool's in the same round. The voluntary context switches of each run
tell whether a thread waited on the GIL or a lock.

Only the standard library runs here; the children need /usr/bin/python3's
numpy and psd-tools and BUILD/python's varnock.
"""

import argparse
import os
import resource
import shutil
import statistics
import struct
import sys

from run import KNOWN, PEER_WORKLOADS, make_workloads, run

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Targets of the processes against psd-tools, and of two threads against one.
TIME_TARGET = 0.25
RSS_TARGET = 0.40
POOL_TARGET = 1.6

# decode(path) -> (layers with pixels, their pixels, time the file was open)
DECODE = """
{imports}
def decode(path):
    document = {open}
    opened = time.perf_counter()
    layers = pixels = 0
    for {each}:
        array = {pixels}
        if array is not None and array.size > 0:
            layers += 1
            pixels += array.shape[0] * array.shape[1]
    return layers, pixels, opened
"""
VARNOCK_DECODE = DECODE.format(imports="import varnock", open="varnock.open(path)", each="layer in document.layers",
                               pixels="layer.pixels()")
# The pool's other decoding: each thread decodes every layer into one array
# of its own, grown as needed (layer.pixels(out=)), instead of a new one each.
INTO_DECODE = """
import threading
import numpy as np
held = threading.local()
def decode_into(path):
    document = varnock.open(path)
    layers = pixels = 0
    for layer in document.layers:
        count = max(layer.width, 0) * max(layer.height, 0)
        if count == 0:
            continue
        if getattr(held, "out", None) is None or held.out.size < count * 4:
            held.out = np.empty(count * 4, np.uint8)
        layer.pixels(out=held.out[:count * 4].reshape(layer.height, layer.width, 4))
        layers += 1
        pixels += count
    return layers, pixels
"""
# The extension's document alone: the records and the pixels, without the
# manifest that varnock.open() builds for its layers (--core).
CORE_DECODE = DECODE.format(imports="from varnock import _varnock", open="_varnock.Document(path, None)",
                            each="index in range(document.layer_count)", pixels="document.layer_pixels(index)")
# psd-tools gives None for a layer without pixels, and a group's numpy() is
# its composite, which varnock's records do not hold. Its descendants() yield
# a clipped layer twice, after its base and in its place, unless told not to.
PSD_TOOLS_DECODE = DECODE.format(imports="from psd_tools import PSDImage", open="PSDImage.open(path)",
                                 each="layer in document.descendants(include_clip=False)",
                                 pixels="None if layer.is_group() else layer.numpy()")

# One file in a fresh process; the report goes to stderr.
PROCESS = """import sys, time
start = time.perf_counter()
{decode}
imported = time.perf_counter()
layers, pixels, opened = decode(sys.argv[1])
end = time.perf_counter()
print(f"layers {{layers}} pixels {{pixels}} import {{imported - start:.4f}} open {{opened - imported:.4f}} "
      f"decode {{end - opened:.4f}}", file=sys.stderr)
"""

# A control beside the decoding: sha256 releases the GIL as the decoder
# does, so its speed-up on two threads is what the machine gives at the time.
POOL = """import hashlib, resource, sys, time
from concurrent.futures import ThreadPoolExecutor
{decode}
rounds, files = int(sys.argv[1]), sys.argv[2:]
payload = bytes(64 << 20)
def digest(path):
    for _ in range(4):
        hashlib.sha256(payload).digest()
    return 0, 0
work = {{"decode": lambda path: decode(path)[:2], "into": decode_into, "sha256": digest}}
def loop(task):
    return [work[task](f) for f in files]
def pool(task):
    with ThreadPoolExecutor(2) as workers:
        return list(workers.map(work[task], files))
runs = [(task, how) for task in ("decode", "into", "sha256") for how in (loop, pool)]
decode(files[0])  # the first file's pages and the allocator's arenas, outside the rounds
for r in range(rounds):
    for task, how in runs[r % len(runs):] + runs[:r % len(runs)]:
        waits = resource.getrusage(resource.RUSAGE_SELF).ru_nvcsw
        wall, cpu = time.perf_counter(), time.process_time()
        got = how(task)
        wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
        waits = resource.getrusage(resource.RUSAGE_SELF).ru_nvcsw - waits
        print(task, how.__name__, f"{{wall:.4f}}", f"{{cpu:.4f}}", waits, *(f"{{l}}/{{p}}" for l, p in got),
              file=sys.stderr)
"""

# (row, code, what the table says it does)
PROGRAMS = [
    ("varnock", PROCESS.format(decode=VARNOCK_DECODE), "for layer in varnock.open(f).layers: layer.pixels()"),
    ("psd-tools", PROCESS.format(decode=PSD_TOOLS_DECODE),
     "for layer in PSDImage.open(f).descendants(include_clip=False): layer.is_group() or layer.numpy()"),
    ("python", "pass", "pass"),
    ("numpy", "import numpy", "import numpy"),
]
CORE = ("varnock-core", PROCESS.format(decode=CORE_DECODE),
        "d = varnock._varnock.Document(f, None); for i in range(d.layer_count): d.layer_pixels(i)")


def pixel_layers(path):
    """(layers with pixels, their pixels) as the file's layer records give
    their rectangles: what both programs must decode."""
    with open(path, "rb") as f:
        header = f.read(26)
        version = struct.unpack(">H", header[4:6])[0]
        if header[:4] != b"8BPS" or version not in (1, 2):
            sys.exit(f"{path}: not a PSD or PSB file")
        wide = ">Q" if version == 2 else ">I"  # PSB's section and channel lengths

        def length(fmt=">I"):
            return struct.unpack(fmt, f.read(struct.calcsize(fmt)))[0]

        f.seek(length(), os.SEEK_CUR)  # colour mode data
        f.seek(length(), os.SEEK_CUR)  # image resources
        if length(wide) == 0 or length(wide) == 0:  # layer and mask information, layer information
            return 0, 0
        count = abs(struct.unpack(">h", f.read(2))[0])
        layers = pixels = 0
        for _ in range(count):
            top, left, bottom, right, channels = struct.unpack(">iiiiH", f.read(18))
            # channel ids and lengths, then blend signature and key, opacity, clipping, flags, filler
            f.seek(channels * (2 + struct.calcsize(wide)) + 12, os.SEEK_CUR)
            f.seek(length(), os.SEEK_CUR)  # extra data
            area = max(bottom - top, 0) * max(right - left, 0)
            if area > 0:
                layers += 1
                pixels += area
    return layers, pixels


def load():
    return "load average " + " ".join(f"{x:.2f}" for x in os.getloadavg())


def parse_report(text):
    """The last line a child wrote: "key value key value ..."."""
    words = text.strip().splitlines()[-1].split()
    return {key: float(value) for key, value in zip(words[::2], words[1::2])}


def processes(args, env, data):
    """Every program of args.programs once per round on each workload, in
    rotating order; prints one table."""
    rows = []
    print(f"processes: {load()}", file=sys.stderr, flush=True)
    for workload in args.workloads:
        psd = os.path.join(data, workload + ".psd")
        want = pixel_layers(psd)
        times = {name: [] for name, *_ in args.programs}
        cpu = {name: [] for name, *_ in args.programs}
        rss = {name: [] for name, *_ in args.programs}
        phases = {name: [] for name, *_ in args.programs}
        ratios = {name: [] for name, *_ in args.programs}
        for r in range(args.rounds):
            order = args.programs[r % len(args.programs):] + args.programs[:r % len(args.programs)]
            got = {}
            for name, code, _ in order:
                seconds, peak, err, used = run([args.python, "-c", code, psd], os.path.join(args.out, name), env)
                got[name] = seconds
                times[name].append(seconds)
                cpu[name].append(used)
                rss[name].append(peak)
                if "decode(" in code:
                    report = parse_report(err)
                    if (report["layers"], report["pixels"]) != want:
                        sys.exit(f"{name} decoded {int(report['layers'])} layers of {int(report['pixels'])} pixels "
                                 f"in {psd}; its records hold {want[0]} of {want[1]}")
                    phases[name].append(report)
            for name, *_ in args.programs:
                ratios[name].append(got[name] / got["psd-tools"])
            print(f"  {workload} round {r + 1}: " + ", ".join(f"{name} {got[name]:.3f} s" for name, *_ in order),
                  file=sys.stderr, flush=True)
        for name, *_ in args.programs:
            rows.append(dict(workload=workload, name=name, s=statistics.median(times[name]),
                             ratio=statistics.median(ratios[name]), lo=min(ratios[name]), hi=max(ratios[name]),
                             cpu=statistics.median(cpu[name]), rss=max(rss[name]) / 1024,
                             rss_ratio=max(rss[name]) / max(rss["psd-tools"]),
                             phases={key: statistics.median(p[key] for p in phases[name])
                                     for key in ("import", "open", "decode")} if phases[name] else None,
                             layers=want))
    after = load()

    print(f"\n{args.rounds} rounds, medians; ratio = median of per-round time / psd-tools' time (min-max); "
          "peak RSS is the highest of the rounds; import, open and decode are the child's own timings "
          f"(medians); {after} at the end; this script's own peak RSS "
          f"{resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.1f} MiB\n")
    for name, _, shown in args.programs:
        print(f"- {name}: {args.python} -c '{shown}' f")
    print()
    print("| workload | program | s | ratio to psd-tools | ratio range | CPU s | peak RSS MiB | RSS / psd-tools "
          "| import s | open s | decode s | layers (pixels) |")
    print("|---" * 12 + "|")
    for x in rows:
        p = x["phases"]
        split = (f"{p['import']:.3f} | {p['open']:.3f} | {p['decode']:.3f} | {x['layers'][0]} ({x['layers'][1]})"
                 if p else "- | - | - | -")
        print(f"| {x['workload']} | {x['name']} | {x['s']:.3f} | {x['ratio']:.3f} | {x['lo']:.2f}-{x['hi']:.2f} "
              f"| {x['cpu']:.3f} | {x['rss']:.1f} | {x['rss_ratio']:.2f} | {split} |")
    print()
    for x in rows:
        if x["name"].startswith("varnock"):
            print(f"- {x['workload']}, {x['name']}: time {x['ratio']:.3f} of psd-tools' (at most {TIME_TARGET}: "
                  f"{'met' if x['ratio'] <= TIME_TARGET else 'NOT met'}), peak RSS {x['rss_ratio']:.2f} "
                  f"(at most {RSS_TARGET}: {'met' if x['rss_ratio'] <= RSS_TARGET else 'NOT met'})")


def pool(args, env, data):
    """The --pool files decoded in a loop and on two threads, and the
    sha256 control, in one child; prints one table."""
    files = [os.path.join(data, w + ".psd") for w in args.pool]
    want = [pixel_layers(f) for f in files]
    before = load()
    print(f"pool: {before}", file=sys.stderr, flush=True)
    code = POOL.format(decode=VARNOCK_DECODE + INTO_DECODE)
    seconds, peak, err, _ = run([args.python, "-c", code, str(args.rounds)] + files, os.path.join(args.out, "pool"),
                                env)
    after = load()
    runs = [(task, how) for task in ("decode", "into", "sha256") for how in ("loop", "pool")]
    times = {key: [] for key in runs}
    cpu = {key: [] for key in runs}
    waits = {key: [] for key in runs}
    for line in err.strip().splitlines():
        task, how, wall, used, waited, *counts = line.split()
        got = [tuple(int(n) for n in c.split("/")) for c in counts]
        if task != "sha256" and got != want:
            sys.exit(f"{how} decoded {got} (layers/pixels per file); the records hold {want}")
        times[task, how].append(float(wall))
        cpu[task, how].append(float(used))
        waits[task, how].append(int(waited))
    print(f"\n{args.rounds} rounds in one process ({seconds:.1f} s, peak RSS {peak / 1024:.1f} MiB), the six runs "
          f"in rotating order; speed-up = median of per-round loop time / pool time (min-max); {before} before, "
          f"{after} after\n")
    print(f"- files: {', '.join(args.pool)}, one task each")
    print("- decode: for layer in varnock.open(f).layers: layer.pixels()")
    print("- into: the same, each layer decoded into one array per thread (layer.pixels(out=)), grown as needed")
    print("- sha256: hashlib.sha256 over 4 x 64 MiB per task (the GIL released as in decode): what two threads "
          "give on the machine at the time")
    print("- loop: for f in files: task(f); pool: ThreadPoolExecutor(2).map(task, files)")
    print("- waits: the process's voluntary context switches in the run (a thread that blocks on the GIL or a "
          "lock), median\n")
    print("| task | loop s | pool s | loop CPU s | pool CPU s | loop waits | pool waits | speed-up | speed-up range |")
    print("|---" * 9 + "|")
    speedups = {}
    for task in ("decode", "into", "sha256"):
        ratios = [a / b for a, b in zip(times[task, "loop"], times[task, "pool"])]
        speedups[task] = statistics.median(ratios)
        print(f"| {task} | {statistics.median(times[task, 'loop']):.3f} | {statistics.median(times[task, 'pool']):.3f} "
              f"| {statistics.median(cpu[task, 'loop']):.3f} | {statistics.median(cpu[task, 'pool']):.3f} "
              f"| {statistics.median(waits[task, 'loop']):.0f} | {statistics.median(waits[task, 'pool']):.0f} "
              f"| {speedups[task]:.2f} | {min(ratios):.2f}-{max(ratios):.2f} |")
    met = "met" if speedups["decode"] >= POOL_TARGET else "NOT met"
    met_into = "met" if speedups["into"] >= POOL_TARGET else "NOT met"
    print(f"\n- two threads: {speedups['decode']:.2f}x (at least {POOL_TARGET}: {met}), with pixels(out=) "
          f"{speedups['into']:.2f}x ({met_into}); the control gave {speedups['sha256']:.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    known = KNOWN + PEER_WORKLOADS
    parser.add_argument("workloads", nargs="*", default=["photo", "many"],
                        help=f"workloads of the processes (default: photo many); any of {', '.join(known)}")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--data", help="workload directory (default: BUILD/workloads)")
    parser.add_argument("--python", default="/usr/bin/python3",
                        help="the interpreter of the children, with numpy and psd-tools (default: /usr/bin/python3)")
    parser.add_argument("--out", default="/dev/shm/varnock-python-bench",
                        help="scratch directory (the children write nothing; one empty directory each)")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--pool", default="photo,photo,photo,photo",
                        help="comma-separated workloads decoded in a loop and on two threads "
                             "(default: photo,photo,photo,photo)")
    parser.add_argument("--core", action="store_true",
                        help="add the row varnock-core: the extension's Document alone, without the manifest "
                             "that varnock.open() builds")
    parser.add_argument("--no-processes", action="store_true", help="only the pool")
    parser.add_argument("--no-pool", action="store_true", help="only the processes")
    args = parser.parse_args()
    args.pool = args.pool.split(",")
    args.programs = PROGRAMS[:1] + [CORE] * args.core + PROGRAMS[1:]
    unknown = [w for w in args.workloads + args.pool if w not in known]
    if unknown:
        parser.error(f"unknown workload {', '.join(unknown)} (known: {', '.join(known)})")
    if args.rounds < 1:
        parser.error("--rounds: at least 1")
    package = os.path.join(args.build, "python")
    if not os.path.isfile(os.path.join(package, "varnock", "__init__.py")):
        sys.exit(f"no varnock package in {package}: cmake --build --preset bench --target _varnock")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")])))
    data = args.data or os.path.join(args.build, "workloads")
    wanted = (args.workloads if not args.no_processes else []) + (args.pool if not args.no_pool else [])
    make_workloads(args.build, data, sorted(set(wanted)))
    if not args.no_processes:
        processes(args, env, data)
    if not args.no_pool:
        pool(args, env, data)
    shutil.rmtree(args.out, ignore_errors=True)


if __name__ == "__main__":
    main()
