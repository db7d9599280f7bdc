"""The document as the layers panel shows it: its top-level layers, groups with their children, parents, the walk of
every layer, finding by name; the renderer's blend modes and what each layer covers; the reasons of errors; and the
package's types under mypy --strict."""

import errno
import importlib.util
import os
import struct
import subprocess
import sys
from pathlib import Path

import pytest

import varnock
from conftest import CORPUS, EXAMPLES

LAYERS = EXAMPLES / "layers.psd"  # Shapes { Ring, Sun }, Tint, Photo, Paper
TYPING = Path(__file__).parent / "typing"


def tree_psd(records, side=16):
    """An 8-bit RGB PSD of `records`, bottom first, each a dict: name, rect (top, left, bottom, right; its pixels a
    grey level), section (1 or 2 a group's record, 3 its divider), key (the record's blend key), divider_key
    (the section block's), hidden."""
    blocks, channels = b"", b""
    for record in records:
        top, left, bottom, right = record.get("rect", (0, 0, 0, 0))
        plane = max(bottom - top, 0) * max(right - left, 0)
        blocks += struct.pack(">4iH", top, left, bottom, right, 4)
        blocks += b"".join(struct.pack(">hI", channel, 2 + plane) for channel in (-1, 0, 1, 2))
        name = record["name"].encode()
        extra = struct.pack(">II", 0, 0) + bytes([len(name)]) + name
        extra += bytes(-(len(name) + 1) % 4)
        if "section" in record:
            divider = struct.pack(">I", record["section"])
            if "divider_key" in record:
                divider += b"8BIM" + record["divider_key"].encode()
            extra += b"8BIMlsct" + struct.pack(">I", len(divider)) + divider
        flags = 0x02 if record.get("hidden") else 0
        blocks += b"8BIM" + record.get("key", "norm").encode() + bytes([255, 0, flags, 0])
        blocks += struct.pack(">I", len(extra)) + extra
        channels += (b"\0\0" + bytes([128]) * plane) * 4
    layers = struct.pack(">h", len(records)) + blocks + channels
    layers += bytes(len(layers) % 2)
    section = struct.pack(">I", len(layers)) + layers + struct.pack(">I", 0)
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, side, side, 8, 3) + struct.pack(">II", 0, 0)
    return header + struct.pack(">I", len(section)) + section + b"\0\0" + bytes(3 * side * side)


def end():
    return {"name": "</Layer group>", "section": 3}


# Bottom first: Paper; Outer { Hidden; Inner (pass through) { Dot }; Dot }; Top. Two layers named Dot.
NESTED = [
    {"name": "Paper", "rect": (0, 0, 16, 16)},                                   # 0
    end(),                                                                        # 1
    {"name": "Hidden", "rect": (12, 12, 16, 16), "hidden": True},                 # 2
    end(),                                                                        # 3
    {"name": "Dot", "rect": (2, 3, 4, 5), "key": "mul "},                         # 4
    {"name": "Inner", "section": 1, "key": "norm", "divider_key": "pass"},        # 5
    {"name": "Dot", "rect": (6, 6, 8, 9)},                                        # 6
    {"name": "Outer", "section": 2, "key": "scrn"},                               # 7
    {"name": "Top", "rect": (0, 0, 1, 1), "key": "lum "},                         # 8
]


def names(layers):
    return [layer.name for layer in layers]


def test_the_document_is_its_top_level_layers_top_first_and_groups_their_children():
    doc = varnock.open(tree_psd(NESTED))
    records = doc.records
    outer, inner = records[7], records[5]
    assert names(doc) == ["Top", "Outer", "Paper"] and len(doc) == 3
    assert doc[0] is records[8] and doc[-1] is records[0] and doc[1:] == [outer, records[0]]
    assert isinstance(outer, varnock.Group) and isinstance(inner, varnock.Group) and outer.is_group()
    assert not isinstance(records[1], varnock.Group) and not records[4].is_group()
    assert names(outer) == names(outer.children) == ["Dot", "Inner", "Hidden"] and len(outer) == 3
    assert outer[1] is inner and list(inner) == [records[4]]
    assert [layer.parent for layer in records] == [doc, doc, outer, outer, inner, outer, outer, doc, doc]
    # Every layer but the dividers, each group before its own layers: the records from the top down.
    assert [layer.index for layer in doc.descendants()] == [8, 7, 6, 5, 4, 2, 0]
    assert [layer.index for layer in outer.descendants()] == [6, 5, 4, 2]
    assert doc.find("Dot") is records[6] and doc.layers_named("Dot") == [records[6], records[4]]
    assert doc.find("Nothing") is None and doc.layers_named("Nothing") == []
    assert doc.records is doc.layers and [layer.index for layer in records] == list(range(len(NESTED)))
    # The manifest's fields stay in info, camelCase; parent_index is the manifest's parent.
    assert records[4].info["groupPath"] == ["Outer", "Inner"] and records[4].parent_index == 5


def test_properties_are_the_renderers_modes_and_what_each_layer_covers():
    doc = varnock.open(tree_psd(NESTED))
    records = doc.records
    blend = varnock.BlendMode
    assert [layer.blend_mode for layer in records] == [
        blend.NORMAL, blend.NORMAL, blend.NORMAL, blend.NORMAL, blend.MULTIPLY, blend.PASS_THROUGH, blend.NORMAL,
        blend.SCREEN, blend.LUMINOSITY]
    inner = records[5]
    assert inner.blend_key == "norm" and inner.blend_mode == "pass" and str(inner.blend_mode) == "pass"
    # A group covers what its layers that are not hidden cover; the hidden one at 12,12 is left out.
    assert [layer.bbox for layer in records] == [
        (0, 0, 16, 16), (0, 0, 0, 0), (12, 12, 16, 16), (0, 0, 0, 0), (3, 2, 5, 4), (3, 2, 5, 4), (6, 6, 9, 8),
        (3, 2, 9, 8), (0, 0, 1, 1)]
    assert [layer.kind for layer in records[3:6]] == [varnock.LayerKind.GROUP_END, varnock.LayerKind.PIXEL,
                                                     varnock.LayerKind.GROUP]
    hidden = records[2]
    assert (hidden.hidden, hidden.visible, hidden.is_visible()) == (True, False, False)
    assert (records[6].opacity, records[6].opacity_fraction, records[6].fill_opacity_fraction) == (255, 1.0, 1.0)
    assert doc.bbox == (0, 0, 16, 16)


CORPUS_FILES = sorted(CORPUS.glob("files/*/*"))


@pytest.mark.skipif(not CORPUS_FILES, reason="no shared corpus at %s: the tree is not walked over it" % CORPUS)
def test_over_the_corpus_the_tree_holds_every_record_but_whole_groups_dividers_once():
    pass_through_over_norm = path_shapes = 0
    for path in CORPUS_FILES:
        if "crash-bomb" in path.name:
            continue
        try:
            doc = varnock.open(path)
        except varnock.OpenError:
            continue
        walked = [layer.index for layer in doc.descendants()]
        left_out = set(range(len(doc.records))) - set(walked)
        # From the top down, each once; what is left out is one divider per whole group.
        assert walked == sorted(set(walked), reverse=True), path
        groups = [layer for layer in doc.records if isinstance(layer, varnock.Group)]
        assert all(doc.records[index].kind == "groupEnd" for index in left_out) and len(left_out) == len(groups)
        for layer in doc.descendants():
            parent = layer.parent
            assert layer in parent.children, (path, layer)
            assert isinstance(layer.blend_mode, varnock.BlendMode)
            if not isinstance(layer, varnock.Group) and layer.width > 0 and layer.height > 0:
                assert layer.bbox == (layer.left, layer.top, layer.left + layer.width, layer.top + layer.height)
            elif layer.kind == "shape":
                path_shapes += 1
                assert layer.bbox != (0, 0, 0, 0), (path, layer, "a shape without pixels covers its path")
            if isinstance(layer, varnock.Group) and layer.blend_key == "norm":
                pass_through_over_norm += layer.blend_mode is varnock.BlendMode.PASS_THROUGH
    # Pass-through groups whose record says norm: their divider says pass, as the renderer reads it.
    assert pass_through_over_norm > 0 and path_shapes > 0


def cut_file():
    data = LAYERS.read_bytes()
    return data[:len(data) // 3]


@pytest.mark.parametrize("source, number, reason", [
    ("/nonexistent.psd", errno.ENOENT, "No such file or directory"),
    (str(EXAMPLES), errno.EISDIR, "Is a directory"),
    (b"", None, "empty file"),
    (b"GIF89a" + bytes(40), None, "not a PSD file (signature 'GIF8')"),
    (b"\x89PNG" + bytes(40), None, "not a PSD file (signature '\\x89PNG')"),
])
def test_open_errors_say_why(source, number, reason):
    with pytest.raises(varnock.OpenError) as raised:
        varnock.open(source)
    error = raised.value
    assert isinstance(error, OSError) and isinstance(error, varnock.Error)
    assert (error.errno, error.reason) == (number, reason)
    name = source if isinstance(source, str) else "<bytes>"
    assert str(error) == "Error loading " + name, "the command line's message, as before"
    assert error.filename == (name if number else None)
    assert error.strerror == (reason if number else None)


def test_a_failed_layer_tells_its_index():
    doc = varnock.open(cut_file())
    failed = [layer for layer in doc.records if layer.info["status"] == "failed"]
    assert failed
    for layer in failed:
        with pytest.raises(varnock.LayerError) as raised:
            layer.pixels()
        assert raised.value.index == layer.index


MYPY = importlib.util.find_spec("mypy") is not None


@pytest.mark.skipif(not MYPY, reason="mypy is not installed (Debian's mypy): the types are not checked")
@pytest.mark.parametrize("program, expected", [
    ("uses_the_module.py", []),
    ("misuses_the_module.py", "error lines"),
])
def test_mypy_strict_checks_the_packages_types(program, expected, tmp_path):
    # The package as the build lays it out, found as PYTHONPATH finds it.
    search = os.environ.get("PYTHONPATH", "")
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                          "--no-error-summary", program], cwd=TYPING,
                         capture_output=True, text=True, env={**os.environ, "MYPYPATH": search}, timeout=600)
    source = (TYPING / program).read_text().splitlines()
    if expected == "error lines":
        expected = ["%d" % number for number, line in enumerate(source, 1) if "# error" in line]
    reported = sorted({line.split(":")[1] for line in run.stdout.splitlines() if ": error:" in line},
                      key=int)
    assert all(line.startswith(program + ":") for line in run.stdout.splitlines()), run.stdout
    assert reported == expected, run.stdout + run.stderr
