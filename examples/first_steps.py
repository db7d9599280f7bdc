#!/usr/bin/env python3
"""A first look at a PSD file from Python: its layers, their pixels as numpy arrays, the composite.

    PYTHONPATH=build/release/python python3 examples/first_steps.py examples/layers.psd
"""

import sys

import varnock


def main(path: str) -> None:
    doc = varnock.open(path)
    print("%s: %d x %d, %d bits, %d layers" % (path, doc.width, doc.height, doc.depth, len(doc.layers)))
    for layer in doc.layers:
        group = "/".join(layer.group_path)
        line = "%3d %-12s %-20s %4d x %-4d at %d,%d" % (
            layer.index, layer.kind, layer.name, layer.width, layer.height, layer.left, layer.top)
        if layer.kind in ("pixel", "type", "shape", "smartObject"):
            pixels = layer.pixels()  # uint8, (height, width, 4), RGBA
            covered = (pixels[..., 3] > 0).mean() if pixels.size else 0.0
            line += "  %3.0f%% opaque or partly" % (100 * covered)
        print(line + ("  in " + group if group else ""))
    composite = doc.composite()
    print("composite:", composite.shape, "mean colour", composite[..., :3].reshape(-1, 3).mean(axis=0).round(1))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/layers.psd")
