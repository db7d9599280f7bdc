#!/usr/bin/python3
"""examples/dask_split.py over the whole corpus on a local cluster of 1 and of 2 worker processes (or the counts
given), alternating within each round, and one table of the wall times.

    PYTHONPATH=build/release/python bench/dask_corpus.py [--rounds 2] [--workers 1,2] [--exclude NAME]
                                                        [--corpus DIR] [-- options of dask_split.py]

Each run is a process of its own that starts its cluster, splits every file and stops the cluster: the time
includes the start (about 2 s here). Outputs go to /dev/shm/varnock-dask (tmpfs), removed before each run.
CPU s is user + system time of the run and its workers. --exclude leaves out the files whose path holds NAME.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SCRIPT = ROOT / "examples" / "dask_split.py"


def run(workers, inputs, options, out):
    shutil.rmtree(out, ignore_errors=True)
    command = [sys.executable, str(SCRIPT), "--workers", str(workers), "-o", str(out)] + options + inputs
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    summary = child.stdout.read().decode().splitlines()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("dask_split.py with %d workers failed: status %d" % (workers, status))
    return wall, usage.ru_utime + usage.ru_stime, summary[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--workers", default="1,2", help="worker counts, comma-separated (default: 1,2)")
    parser.add_argument("--corpus", default=str(ROOT.parent / "shared" / "corpus" / "files"))
    parser.add_argument("--exclude", action="append", default=[], metavar="NAME")
    parser.add_argument("options", nargs="*", help="passed to dask_split.py (after --)")
    args = parser.parse_args()
    counts = [int(count) for count in args.workers.split(",")]

    inputs = [args.corpus]
    if args.exclude:
        files = sorted(str(path) for path in Path(args.corpus).rglob("*") if path.suffix.lower() in (".psd", ".psb")
                       and not any(name in str(path) for name in args.exclude))
        listing = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
        listing.write("\n".join(files) + "\n")
        listing.close()
        inputs = ["@" + listing.name]

    times = {count: [] for count in counts}
    cpu = {count: [] for count in counts}
    summary = ""
    for round_ in range(args.rounds):
        order = counts if round_ % 2 == 0 else counts[::-1]  # each count goes first equally often
        for count in order:
            wall, used, summary = run(count, inputs, args.options, Path("/dev/shm/varnock-dask"))
            times[count].append(wall)
            cpu[count].append(used)
            print("round %d, %d workers: %.1f s" % (round_ + 1, count, wall), file=sys.stderr)
    shutil.rmtree("/dev/shm/varnock-dask", ignore_errors=True)

    print(summary)
    print("| workers | median s | runs s | CPU s (median) | speed-up |")
    print("|---|---|---|---|---|")
    base = statistics.median(times[counts[0]])
    for count in counts:
        median = statistics.median(times[count])
        print("| %d | %.1f | %s | %.1f | %.2f |" % (count, median, ", ".join("%.1f" % t for t in times[count]),
                                                   statistics.median(cpu[count]), base / median))


if __name__ == "__main__":
    main()
