#!/usr/bin/python3
"""Every layer's rendering from the Python module against one composite.

    bench/python_render.py [--build build/release] [--rounds 3] FILE...
    (the effects workload: make_workloads DIR effects)

For each file, the best of --rounds of:

- composite:      doc.composite(), the document rendered once
- render each:    layer.render() for every layer in record order (one pass of
                  the renderer, going on from the layer before)
- render_all:     doc.render_all(), every layer's rendering in one pass
- export each:    (--exports) an export of -render -only i per layer, as
                  render() did when each call read and rendered the records
                  anew: quadratic in the layers

Times in seconds and as a multiple of the composite's. A fresh document per
run, its manifest made beforehand (it is read once and kept).
"""

import argparse
import os
import sys
import time


def best(rounds, run):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build", "release"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--exports", action="store_true", help="also time an export per layer (slow)")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import varnock

    def opened(path):
        doc = varnock.open(path)
        doc.manifest  # noqa: B018 - made once and kept, outside the time
        return doc

    def render_each(path):
        doc = opened(path)
        return lambda: [layer.render() for layer in doc.layers]

    print("%-40s %7s %10s %12s %12s %15s" % ("file", "layers", "composite", "render each", "render_all",
                                             "export each"))
    for path in args.files:
        doc = opened(path)
        composite = best(args.rounds, doc.composite)
        each = min(best(1, render_each(path)) for _ in range(args.rounds))
        whole = best(args.rounds, lambda: opened(path).render_all())
        row = "%-40s %7d %9.3fs %6.3fs %4.1fx %6.3fs %4.1fx" % (
            os.path.basename(path)[-40:], len(doc.layers), composite, each, each / composite, whole,
            whole / composite)
        if args.exports:
            exports = best(1, lambda: [doc._run(["-render", "-only", str(i)]) for i in range(len(doc.layers))])
            row += " %8.3fs %5.1fx" % (exports, exports / composite)
        print(row)


if __name__ == "__main__":
    main()
