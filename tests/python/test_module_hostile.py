"""Every file of the bad-input corpus through the module: open, every layer's pixels, renderings, the composite,
the merged image and the export, each giving a result or raising varnock.Error (MemoryError where memory runs
out), never ending the process. CI runs it in a sanitizer build too (VARNOCK_SANITIZED=1), with the module loaded
into Python's process and the sanitizer's runtime preloaded; the rows that need gigabytes run in release builds
only, as their command-line tests do, and every row there within a bounded address space. Under the sanitizer
an allocation over 2 GiB fails instead (ASAN_OPTIONS max_allocation_size_mb, which CTest sets for this test)."""

import csv
import os
import resource

import pytest

import varnock
from conftest import HOSTILE

SANITIZED = os.environ.get("VARNOCK_SANITIZED") == "1"
# Under a sanitizer a layer's pixels beyond this many are not decoded: a 1 x 300,000,000 layer takes gigabytes of
# shadow memory, and the release build decodes it all the same.
SANITIZED_PIXELS = 1 << 26
# Each row may map this much beyond what the process holds when it starts: a file that claims a 30000 x 30000
# image (3.6 GB of pixels, more with the copies a rendering and an export make) then gets MemoryError, an answer
# as good as a result, and suites that run side by side stay within a few GB. Not under a sanitizer, whose
# shadow memory takes terabytes of address space (its build does not run those rows).
ROW_ADDRESS_SPACE = 2 << 30


def address_space_in_use():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmSize in /proc/self/status")


@pytest.fixture(autouse=True)
def bounded_address_space():
    if SANITIZED:
        yield
        return
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    limit = address_space_in_use() + ROW_ADDRESS_SPACE
    for given in (soft, hard):
        if given != resource.RLIM_INFINITY:
            limit = min(limit, given)
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


def rows():
    found = []
    for table in ("manifest.tsv", "found.tsv"):
        with (HOSTILE / table).open(newline="") as lines:
            for cells in csv.reader((line for line in lines if line.strip() and not line.startswith("#")),
                                    delimiter="\t"):
                found.append(pytest.param(cells[0], cells[2] == "release", id=cells[0]))
    return found


def attempt(call):
    """Runs `call`; a varnock.Error or MemoryError is an answer as good as a result."""
    try:
        return call()
    except (varnock.Error, MemoryError):
        return None


@pytest.mark.parametrize("name, release_only", rows())
def test_bad_input_gives_results_or_errors(name, release_only, tmp_path):
    if release_only and SANITIZED:
        pytest.skip("%s needs gigabytes; the release build runs it" % name)
    data = (HOSTILE / (name + ".psd")).read_bytes()
    doc = attempt(lambda: varnock.open(data))
    if doc is None:
        return
    for layer in doc.layers:
        repr(layer)
        if not SANITIZED or max(layer.width, 0) * max(layer.height, 0) <= SANITIZED_PIXELS:
            attempt(layer.pixels)
            attempt(lambda: layer.pixels(depth="native"))
    # The tree and each layer's place and properties, from whatever records the file has.
    walked = list(doc.descendants())
    assert len(walked) == len({layer.index for layer in walked}) <= len(doc.layers)
    held = {}
    for layer in walked:
        parent = layer.parent
        if id(parent) not in held:
            held[id(parent)] = {child.index for child in parent.children}
        assert layer.index in held[id(parent)]
        repr((layer.bbox, layer.blend_mode, layer.kind))
    # Rendering one layer renders the records below it: a few layers show it, then every layer in one
    # pass, and an earlier layer than the last, which starts the pass again.
    for layer in doc.layers[:2] + doc.layers[-1:] + doc.layers[:1]:
        attempt(layer.render)
    attempt(doc.render_all)
    attempt(doc.composite)
    attempt(doc.merged)
    attempt(lambda: varnock.split(data, str(tmp_path) + "/", layernum=True, tga=True, jobs=2))
