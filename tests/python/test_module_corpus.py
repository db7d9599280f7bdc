"""The module against the command line and the reference reader, over the shared corpus.

For every file: layer.pixels() against the reference image of each row of FULL.tsv, by the rules of the -full
corpus test (exact; within 2 for 16/32 bits and merged images; colour only for CMYK and Lab); the document's
manifest (the metadata of doc.layers) against `varnock -full -list -merged ... -json`; and for every file of
COMPOSITE.tsv, doc.composite() against the command line's -composite file, pixel for pixel.
"""

import csv
import json
import subprocess
from collections import defaultdict

import numpy as np
import pytest
from PIL import Image

import varnock
from conftest import BINARY, CORPUS

pytestmark = pytest.mark.skipif(not (CORPUS / "FULL.tsv").exists(),
                                reason="no shared corpus at %s: the corpus comparisons do not run" % CORPUS)

# A 40-byte file that declares a 30000 x 30000 merged image: 3.6 GB as described.
NEEDS_GIGABYTES = "crash-bomb-30000"


def read_table(name):
    path = CORPUS / name
    if not path.exists():
        return {}
    rows = defaultdict(list)
    with path.open(newline="") as table:
        for row in csv.DictReader(table, delimiter="\t"):
            rows[row["file"]].append(row)
    return dict(rows)


FULL = read_table("FULL.tsv")
COMPOSITE = read_table("COMPOSITE.tsv")


def rgba(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGBA"))


def difference_allowed(row):
    """(components compared, largest difference, mean limit) for a row, as the -full corpus test judges it."""
    mode, depth = int(row["mode"] or 0), int(row["depth"] or 0)
    if mode == 9:
        return 3, 24, 3.0
    if mode == 4:
        return 3, 2, None
    if row["status"] == "ok-merged" or depth in (16, 32):
        return 4, 2, None
    return 4, 0, None


def compare_row(layer, row):
    assert (layer.left, layer.top, layer.width, layer.height) == tuple(
        int(row[k]) for k in ("left", "top", "width", "height"))
    if layer.info["status"] == "failed":  # past the end of the file, or too large for a buffer
        with pytest.raises(varnock.LayerError):
            layer.pixels()
        return
    if row["status"] not in ("ok", "ok-merged"):
        if layer.width <= 0 or layer.height <= 0:
            assert layer.pixels().size == 0
        return
    ours = layer.pixels()
    theirs = rgba(CORPUS / row["png"])
    assert ours.shape == theirs.shape
    components, largest, mean = difference_allowed(row)
    difference = np.abs(ours[..., :components].astype(np.int16) - theirs[..., :components].astype(np.int16))
    assert difference.max(initial=0) <= largest, "record %s: largest difference %d" % (row["record"], difference.max())
    if mean is not None:
        assert difference.mean() <= mean


def run_cli(*args):
    return subprocess.run([str(BINARY), *map(str, args)], capture_output=True, timeout=600)


@pytest.mark.parametrize("name", sorted(f for f in FULL if NEEDS_GIGABYTES not in f))
def test_layers_and_metadata_as_the_command_line_reads_them(name, tmp_path):
    rows = FULL[name]
    path = CORPUS / "files" / name
    gave_up = any(row["status"].startswith("error") for row in rows)
    try:
        doc = varnock.open(path)
    except varnock.Error:
        assert gave_up, "the module refused a file the reference reader read"
        return
    run = run_cli("-full", "-list", "-merged", tmp_path / "merged.png", "-json", tmp_path / "m.json", path)
    if (tmp_path / "m.json").exists():
        manifest = json.loads((tmp_path / "m.json").read_text())
        assert doc.manifest["layers"] == manifest["layers"] and len(doc.layers) == len(manifest["layers"])
        assert doc.manifest["document"] == manifest["document"]
    else:
        assert gave_up and run.returncode != 0
    for row in rows:
        if row["status"].startswith("error"):
            continue
        compare_row(doc.layers[int(row["record"])], row)


@pytest.mark.parametrize("name", sorted(COMPOSITE))
def test_composite_is_the_command_lines(name, tmp_path):
    path = CORPUS / "files" / name
    run = run_cli("-list", "-composite", tmp_path / "c.png", path)
    doc = varnock.open(path)
    if run.returncode != 0:
        with pytest.raises(varnock.OutputError):
            doc.composite()
        return
    assert np.array_equal(doc.composite(), rgba(tmp_path / "c.png"))


def renderings_of_the_command_line(path, folder):
    """Each layer file of `varnock -full -render -groups`, by index: (image, (left, top, width, height))."""
    folder.mkdir()
    run_cli("-full", "-layernum", "-render", "-groups", "-json", folder / "m.json", path, str(folder) + "/")
    if not (folder / "m.json").exists():
        return None
    return {entry["index"]: (rgba(entry["file"]), (entry["left"], entry["top"], entry["width"], entry["height"]))
            for entry in json.loads((folder / "m.json").read_text())["layers"] if entry["status"] == "written"}


@pytest.mark.parametrize("name", sorted(COMPOSITE))
def test_renderings_are_the_command_lines(name, tmp_path):
    """render_all(), every layer's render_box() in record order (groups' records too) and a few out of order,
    which start the pass again, against the command line's -render -groups files; a layer without a file
    renders empty."""
    path = CORPUS / "files" / name
    files = renderings_of_the_command_line(path, tmp_path / "cli")
    if files is None:
        return
    doc = varnock.open(path)

    def check(index, rendering):
        image, box = rendering
        if index in files:
            assert np.array_equal(image, files[index][0]) and box == files[index][1], "layer %d" % index
        else:
            assert image.size == 0 and box[2:] == (0, 0), "layer %d" % index

    for index, rendering in enumerate(doc.render_all()):
        check(index, rendering)
    for layer in doc.layers:
        check(layer.index, layer.render_box())
    for layer in reversed(doc.layers[-3:]):
        check(layer.index, layer.render_box())
