"""The module on the project's own files: each way in (path, bytes, file object), each image against the command
line's file of it, the export, the errors, and threads."""

import io
import json
import os
import struct
import shutil
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from PIL import Image

import varnock
from conftest import BINARY, EXAMPLES

LAYERS = EXAMPLES / "layers.psd"  # groups, masks, clipping, blend modes
SAMPLE = EXAMPLES / "sample.psd"


def rgba(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGBA"))


def cli(*args):
    run = subprocess.run([str(BINARY), *map(str, args)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    return run.stdout


@pytest.fixture(scope="module")
def cli_files(tmp_path_factory):
    """The command line's -full layer files, -render files, composite and merged image of layers.psd."""
    out = tmp_path_factory.mktemp("cli")
    for folder, options in (("full", ["-full"]), ("render", ["-render"])):
        (out / folder).mkdir()
        cli(*options, "-layernum", "-json", out / folder / "m.json", LAYERS, str(out / folder) + "/")
    cli("-list", "-composite", out / "composite.png", "-merged", out / "merged.png", LAYERS)
    return out


def fifo_of(data, folder):
    """A named pipe that a thread fills with `data`: a path that can be read once."""
    path = folder / "pipe.psd"
    os.mkfifo(path)

    def fill():
        with open(path, "wb") as pipe:
            pipe.write(data)
    threading.Thread(target=fill, daemon=True).start()
    return path


def test_fill_opacity_is_the_command_lines_and_255_where_a_record_has_none(tmp_path):
    # layers.psd's records have no fill opacity block: the -render manifest says 255. A file without records
    # has the merged image for its one layer, whose manifest entry tells no fill opacity at all.
    cli("-full", "-render", "-list", "-json", tmp_path / "m.json", LAYERS)
    told = [entry["fillOpacity"] for entry in json.loads((tmp_path / "m.json").read_text())["layers"]]
    assert [layer.fill_opacity for layer in varnock.open(LAYERS).layers] == told == [255] * len(told)
    merged_only = varnock.open(noise_psd(4, 4, []))
    assert "fillOpacity" not in merged_only.layers[0].info and merged_only.layers[0].fill_opacity == 255


@pytest.mark.parametrize("way", ["path", "bytes", "bytearray", "memoryview", "file", "named pipe"])
def test_every_way_in_reads_the_same_document(way, tmp_path):
    data = LAYERS.read_bytes()
    source = {"path": LAYERS, "bytes": data, "bytearray": bytearray(data), "memoryview": memoryview(data),
              "file": io.BytesIO(data), "named pipe": fifo_of(data, tmp_path) if way == "named pipe" else None}[way]
    doc = varnock.open(source)
    assert doc.composite().shape == (doc.height, doc.width, 4)
    reference = varnock.open(str(LAYERS))
    assert (doc.width, doc.height, doc.depth, doc.mode, doc.version) == (reference.width, reference.height,
                                                                         reference.depth, reference.mode, 1)
    assert doc.manifest["layers"] == reference.manifest["layers"]
    for ours, theirs in zip(doc.layers, reference.layers):
        assert np.array_equal(ours.pixels(), theirs.pixels())


def test_images_are_the_command_lines_files(cli_files):
    doc = varnock.open(LAYERS)
    manifest = json.loads((cli_files / "full" / "m.json").read_text())
    rendered = {entry["index"]: entry for entry in json.loads((cli_files / "render" / "m.json").read_text())["layers"]}
    assert len(doc.layers) == len(manifest["layers"]) > 3
    for layer, entry in zip(doc.layers, manifest["layers"]):
        assert (layer.index, layer.name, layer.left, layer.top, layer.width, layer.height, layer.hidden,
                layer.opacity, layer.blend_mode) == tuple(entry[k] for k in (
                    "index", "name", "left", "top", "width", "height", "hidden", "opacity", "blendMode"))
        assert layer.group_path == entry["groupPath"] and layer.unicode_name == entry["unicodeName"]
        pixels = layer.pixels()
        assert pixels.dtype == np.uint8 and pixels.shape == (max(layer.height, 0), max(layer.width, 0), 4)
        if entry["status"] == "written":
            assert np.array_equal(pixels, rgba(entry["file"]))
        shown = rendered[layer.index]
        if shown["status"] == "written":
            image, box = layer.render_box()
            assert np.array_equal(image, rgba(shown["file"]))
            assert box == (shown["left"], shown["top"], shown["width"], shown["height"])
    assert np.array_equal(doc.composite(), rgba(cli_files / "composite.png"))
    assert np.array_equal(doc.merged(), rgba(cli_files / "merged.png"))
    assert {layer.kind for layer in doc.layers} >= {"pixel", "group", "groupEnd"}


def test_split_writes_what_the_command_line_writes(tmp_path):
    for folder in ("cli", "module"):
        (tmp_path / folder).mkdir()
    cli("-full", "-layernum", "-render", "-json", tmp_path / "cli.json", LAYERS, str(tmp_path / "cli") + "/")
    manifest = varnock.split(LAYERS, str(tmp_path / "module") + "/", layernum=True, render=True, jobs=2)
    expected = json.loads((tmp_path / "cli.json").read_text().replace(str(tmp_path / "cli"), str(tmp_path / "module")))
    assert manifest == expected
    written = sorted(p.name for p in (tmp_path / "cli").iterdir())
    assert written == sorted(p.name for p in (tmp_path / "module").iterdir()) and written
    for name in written:
        assert (tmp_path / "cli" / name).read_bytes() == (tmp_path / "module" / name).read_bytes()


def test_split_of_bytes_prints_nothing_unless_asked(tmp_path, capfd):
    manifest = varnock.split(SAMPLE.read_bytes(), str(tmp_path) + "/", tga=True, only=[1, 3])
    assert [entry["status"] for entry in manifest["layers"]] == ["skipped", "written", "skipped", "written"]
    assert manifest["input"] == "<bytes>"
    assert capfd.readouterr().out == ""
    varnock.split(SAMPLE, str(tmp_path) + "/", list=True, verbose=True)
    assert 'Layer 1: "Sun", width:16, height:16, x:40, y:4' in capfd.readouterr().out


def test_strict_split_raises_once_every_layer_is_done(tmp_path):
    """strict=True: a run with layers FAILED (a file cut in half) raises LayerError, one whose files cannot be
    written (paths too long) OutputError, each naming every such layer with its reason and carrying the whole
    manifest; the layers that could be written are. Without it the same runs return their manifests."""
    half = SAMPLE.read_bytes()[:SAMPLE.stat().st_size // 2]
    # A folder so deep that no file name fits in the 255 bytes of a path.
    deep = str(tmp_path / "deep" / ("d" * 120) / ("e" * 120)) + "/"
    cases = [
        (half, str(tmp_path) + "/", varnock.LayerError, "<bytes>: layer 2: FAILED; layer 3: FAILED",
         ["written", "written", "failed", "failed"]),
        (SAMPLE, deep, varnock.OutputError,
         "%s: layer 0: path longer than 255; layer 1: path longer than 255; "
         "layer 2: path longer than 255; layer 3: path longer than 255" % SAMPLE,
         ["error"] * 4),
    ]
    for source, prefix, error, message, statuses in cases:
        manifest = varnock.split(source, prefix, layernum=False, check=False)
        assert [entry["status"] for entry in manifest["layers"]] == statuses
        with pytest.raises(error) as raised:
            varnock.split(source, prefix, layernum=False, strict=True)
        assert str(raised.value) == message
        assert raised.value.manifest == manifest
    assert sorted(p.name for p in tmp_path.iterdir() if p.is_file()) == ["Background.png", "Sun.png"]
    assert varnock.split(SAMPLE, str(tmp_path) + "/", strict=True)["layers"][3]["status"] == "written"


@pytest.mark.parametrize("call, error, message", [
    (lambda: varnock.open("/nonexistent.psd"), varnock.OpenError, "Error loading /nonexistent.psd"),
    (lambda: varnock.open(b"8BPX" + bytes(40)), varnock.OpenError, "Error loading <bytes>"),
    (lambda: varnock.open(b""), varnock.OpenError, "Error loading <bytes>"),
    (lambda: varnock.open(EXAMPLES), varnock.OpenError, "Error loading %s$" % EXAMPLES),
    (lambda: varnock.split(EXAMPLES, list=True), varnock.OpenError, "Error loading %s$" % EXAMPLES),
    (lambda: varnock.split(SAMPLE, jobs=999), varnock.OptionError, "Invalid -j value: 999"),
    (lambda: varnock.split(SAMPLE, only="3-1"), varnock.OptionError, "Invalid -only list: 3-1"),
    (lambda: varnock.split(SAMPLE, level=10), ValueError, "Invalid -z value: 10"),
    (lambda: varnock.split(SAMPLE, "/nonexistent/", composite="/nonexistent/c.png", list=True),
     varnock.OutputError, "Error saving composite /nonexistent/c.png"),
    (lambda: varnock.open(io.StringIO("text")), TypeError, "binary mode"),
    (lambda: varnock.open(3), TypeError, "a path, bytes or a binary file object"),
])
def test_failures_raise_the_command_lines_message(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_open_error_is_an_os_error_as_well():
    with pytest.raises(OSError) as raised:
        varnock.open(EXAMPLES)  # a folder: what Python's own open raises IsADirectoryError for
    assert isinstance(raised.value, varnock.Error) and type(raised.value) is varnock.OpenError
    assert str(raised.value) == "Error loading %s" % EXAMPLES


def answers(doc):
    """Everything a document tells: its fields, each layer's manifest entry, pixels and rendering, the
    composite and the merged image."""
    return ((doc.width, doc.height, len(doc.layers)), doc.manifest["layers"],
            [layer.pixels() for layer in doc.layers], [layer.render_box() for layer in doc.layers],
            doc.composite(), doc.merged())


def assert_same_answers(ours, theirs):
    assert ours[:2] == theirs[:2]
    for a, b in zip(ours[2], theirs[2]):
        assert np.array_equal(a, b)
    for (a, box_a), (b, box_b) in zip(ours[3], theirs[3]):
        assert box_a == box_b and np.array_equal(a, b)
    assert np.array_equal(ours[4], theirs[4]) and np.array_equal(ours[5], theirs[5])


def test_a_document_answers_from_the_file_it_opened_after_its_path_is_replaced(tmp_path):
    path = tmp_path / "art.psd"
    shutil.copyfile(LAYERS, path)
    doc = varnock.open(path)
    # Another document in its place, as an editor's save or a sync replaces a file: nothing of it may show.
    shutil.copyfile(SAMPLE, tmp_path / "other.psd")
    os.replace(tmp_path / "other.psd", path)
    assert_same_answers(answers(doc), answers(varnock.open(LAYERS.read_bytes())))
    path.unlink()
    assert np.array_equal(doc.composite(), varnock.open(LAYERS).composite())


def test_a_document_whose_file_is_written_to_in_place_raises_open_error(tmp_path):
    path = tmp_path / "art.psd"
    shutil.copyfile(LAYERS, path)
    doc = varnock.open(path)
    with open(path, "ab") as grown:
        grown.write(bytes(16))
    for ask in (doc.layers[1].pixels, doc.layers[1].render, doc.render_all, doc.composite, lambda: doc.manifest):
        with pytest.raises(varnock.OpenError, match="%s changed after it was opened" % path):
            ask()


def test_layers_past_the_end_of_a_cut_file_raise_layer_error():
    data = LAYERS.read_bytes()
    doc = varnock.open(data[:len(data) // 3])
    failed = [layer for layer in doc.layers if layer.info["status"] == "failed"]
    assert failed, "the cut leaves layers unreached"
    with pytest.raises(varnock.LayerError, match="Layer %d: FAILED" % failed[0].index):
        failed[0].pixels()
    assert doc.layers[0].pixels().shape[2] == 4


def noise_psd(width, height, names):
    """An 8-bit RGB PSD whose layers are random noise: PNG files larger than a stdio buffer."""
    noise = np.random.default_rng(7).integers(0, 256, (4, height, width), dtype=np.uint8).tobytes()
    plane = width * height
    records, channels = b"", b""
    for name in names:
        records += struct.pack(">4iH", 0, 0, height, width, 4)
        records += b"".join(struct.pack(">hI", channel, 2 + plane) for channel in (-1, 0, 1, 2))
        label = bytes([len(name)]) + name.encode()
        label += bytes(-len(label) % 4)
        records += b"8BIMnorm" + bytes([255, 0, 0, 0]) + struct.pack(">III", 8 + len(label), 0, 0) + label
        channels += b"".join(b"\0\0" + noise[i * plane:(i + 1) * plane] for i in range(4))
    layers = struct.pack(">h", len(names)) + records + channels
    layers += bytes(len(layers) % 2)
    section = struct.pack(">I", len(layers)) + layers + struct.pack(">I", 0)
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, height, width, 8, 3) + struct.pack(">II", 0, 0)
    return header + struct.pack(">I", len(section)) + section + b"\0\0" + bytes(3 * plane)


def test_layers_tell_what_the_renderer_approximates():
    # The first record in dissolve mode: its noise cannot be the editor's. The second is drawn exactly.
    data = noise_psd(4, 4, ["dissolve", "normal"]).replace(b"8BIMnorm", b"8BIMdiss", 1)
    assert [layer.approximate for layer in varnock.open(data).layers] == [["dissolve"], []]


@pytest.mark.parametrize("jobs", [1, 2])
def test_a_file_that_cannot_be_written_fails_that_file_not_the_process(tmp_path, jobs):
    # Each layer's file leads to /dev/full: libpng's write fails, which ends the command line's run (status 1,
    # "libpng ERROR: Write Error") but here fails that file alone; one thread encodes straight into the file,
    # two encode in memory first.
    names = ["one", "two", "three"]
    data = noise_psd(128, 96, names)
    for name in names:
        (tmp_path / (name + ".png")).symlink_to("/dev/full")
    run = subprocess.run([str(BINARY), "-j", str(jobs), "--", "-", str(tmp_path) + "/"], input=data, capture_output=True)
    assert run.returncode == 1 and b"libpng ERROR: Write Error" in run.stderr
    manifest = varnock.split(data, str(tmp_path) + "/", jobs=jobs, layernum=False, check=False)
    assert [entry["status"] for entry in manifest["layers"]] == ["error"] * 3
    (tmp_path / "two.png").unlink()
    with pytest.raises(varnock.SplitError) as raised:
        varnock.split(data, str(tmp_path) + "/", jobs=jobs, layernum=False)
    manifest = raised.value.manifest
    assert [entry["status"] for entry in manifest["layers"]] == ["error", "written", "error"]
    assert [entry["index"] for entry in raised.value.failures] == [0, 2]
    assert rgba(tmp_path / "two.png").shape == (96, 128, 4)


def rle_psd(side):
    """One side x side layer, each channel stored with RLE as a single grey level: a small file with many
    pixels to decode."""
    row = bytes([0x81, 0]) * (side // 128)  # runs of 128 zeros
    plane = struct.pack(">H", 1) + struct.pack(">H", len(row)) * side + row * side
    record = struct.pack(">4iH", 0, 0, side, side, 4)
    record += b"".join(struct.pack(">hI", channel, len(plane)) for channel in (-1, 0, 1, 2))
    label = b"\x03big"
    record += b"8BIMnorm" + bytes([255, 0, 0, 0]) + struct.pack(">III", 8 + len(label), 0, 0) + label
    layers = struct.pack(">h", 1) + record + plane * 4
    layers += bytes(len(layers) % 2)
    section = struct.pack(">I", len(layers)) + layers + struct.pack(">I", 0)
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, side, side, 8, 3) + struct.pack(">II", 0, 0)
    return header + struct.pack(">I", len(section)) + section + b"\0\0"


def test_another_thread_runs_while_a_layer_decodes():
    # The interpreter is kept from switching threads on its own: the counter can advance only while the
    # decoding thread lets the GIL go.
    layer = varnock.open(rle_psd(4096)).layers[0]
    ticks, stop = [0], threading.Event()

    def count():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.0001)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    counter = threading.Thread(target=count)
    try:
        counter.start()
        before = ticks[0]
        for _ in range(16):
            pixels = layer.pixels()
        during = ticks[0] - before
    finally:
        stop.set()
        counter.join()
        sys.setswitchinterval(interval)
    assert pixels.shape == (4096, 4096, 4) and not pixels.any()
    assert during >= 3, "the counter advanced %d times in 16 decodes of 16M pixels" % during


def test_threads_decode_side_by_side_with_the_same_results():
    sources = [LAYERS, SAMPLE, LAYERS.read_bytes(), SAMPLE.read_bytes()] * 2

    def decode(source):
        doc = varnock.open(source)
        return [layer.pixels() for layer in doc.layers] + [doc.composite()]

    alone = [decode(source) for source in sources]
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(decode, sources))
    for ours, theirs in zip(together, alone):
        assert all(np.array_equal(a, b) for a, b in zip(ours, theirs))
    # One document from several threads at once: reads take turns.
    doc = varnock.open(LAYERS)
    results = {}
    threads = [threading.Thread(target=lambda i=i: results.setdefault(i, doc.layers[i % 4].pixels()))
               for i in range(16)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(np.array_equal(results[i], results[i % 4]) for i in range(16))
    # Renderings too, in no order, beside decodes: the pass goes on or starts again by turns, one at a time.
    alone = [layer.render_box() for layer in varnock.open(LAYERS).layers]
    doc = varnock.open(LAYERS)
    order = [index % len(alone) for index in range(0, 7 * len(alone), 3)]
    with ThreadPoolExecutor(4) as pool:
        rendered = list(pool.map(lambda i: (doc.layers[i].render_box(), doc.layers[i].pixels()), order))
    for i, ((image, box), _) in zip(order, rendered):
        assert box == alone[i][1] and np.array_equal(image, alone[i][0])


def test_webp_files_and_bytes_hold_the_layers_pixels_exactly(tmp_path):
    manifest = varnock.split(SAMPLE, str(tmp_path) + "/", layernum=True, webp=True, trim=True)
    doc = varnock.open(SAMPLE)
    for entry, layer in zip(manifest["layers"], doc.layers):
        pixels = layer.pixels()
        assert entry["status"] == "written" and entry["file"].endswith(".webp")
        with Image.open(entry["file"]) as written:
            kept = np.asarray(written.convert("RGBA"))
        box = entry["trimmed"]
        x, y = box["left"] - entry["left"], box["top"] - entry["top"]
        assert np.array_equal(kept, pixels[y:y + box["height"], x:x + box["width"]])
        with Image.open(io.BytesIO(varnock.to_webp(pixels))) as returned:
            assert np.array_equal(np.asarray(returned.convert("RGBA")), pixels)
    (tmp_path / "lossy").mkdir()
    for entry in varnock.split(SAMPLE, str(tmp_path / "lossy") + "/", quality=50)["layers"]:
        with open(entry["file"], "rb") as written:
            assert written.read(16)[12:16] in (b"VP8 ", b"VP8X") and entry["file"].endswith(".webp")
    lossy = varnock.to_webp(doc.layers[0].pixels(), quality=10)
    assert lossy[12:16] == b"VP8 " and lossy != varnock.to_webp(doc.layers[0].pixels())
    for bad in (np.zeros((2, 2, 3), np.uint8), np.zeros((0, 2, 4), np.uint8)):
        with pytest.raises(ValueError):
            varnock.to_webp(bad)
    with pytest.raises(ValueError):
        varnock.to_webp(doc.layers[0].pixels(), quality=101)


def test_icc_profile_is_the_stored_resource_or_none():
    from conftest import CORPUS
    adobe = CORPUS / "files" / "psd-tools" / "tests__psd_files__layer_params.psd"
    if not adobe.exists():
        pytest.skip(f"corpus file absent: {adobe}")
    profile = varnock.open(str(adobe)).icc_profile
    # A whole profile: its header's size, the 'acsp' signature, its name.
    assert struct.unpack(">I", profile[:4])[0] == len(profile)
    assert profile[36:40] == b"acsp"
    assert b"Adobe RGB (1998)" in profile
    assert varnock.open(str(CORPUS / "files" / "psd-tools" / "tests__psd_files__0layers_tblocks.psd")).icc_profile is None
