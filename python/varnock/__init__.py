"""PSD and PSB layers as numpy arrays, and varnock's export, from Python.

    import varnock
    doc = varnock.open("art.psd")            # a path, bytes, or a binary file object
    for layer in doc.layers:                 # record order, bottom first
        print(layer.index, layer.name, layer.kind, layer.width, layer.height)
        rgba = layer.pixels()                # uint8 array (height, width, 4)
    image = doc.composite()                  # the document rendered from its layers
    manifest = varnock.split("art.psd", "out/", layernum=True)

Files are read as the command line's -full reads them. Pixel work runs with
the GIL released, so threads decode side by side. Failures raise
varnock.Error (OpenError, LayerError, OutputError, OptionError) with the
command line's message; nothing is printed unless asked (verbose=True).
"""

from __future__ import annotations

import json
import os
from typing import Any, BinaryIO, Dict, Iterable, List, Optional, Tuple, Union

import numpy as np

from . import _varnock
from ._varnock import Error, LayerError, OpenError, OptionError, OutputError

__version__: str = _varnock.__version__
__all__ = ["open", "split", "to_webp", "Document", "Layer", "Error", "OpenError", "LayerError", "OutputError", "OptionError"]

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]
_Buffer = Union[bytes, bytearray, memoryview]


def _read_source(source: Source) -> Tuple[str, Optional[_Buffer]]:
    """The name of a source and, unless it is a path, its bytes."""
    if isinstance(source, (str, os.PathLike)):
        # Opened by the core, which reads a pipe once and says "Error loading" of what is no PSD file, a
        # folder as well.
        return os.fsdecode(source), None
    if isinstance(source, (bytes, bytearray, memoryview)):
        return "<bytes>", source
    read = getattr(source, "read", None)
    if read is None:
        raise TypeError("source must be a path, bytes or a binary file object, not %s" % type(source).__name__)
    data = read()
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError("the file object must be opened in binary mode")
    name = getattr(source, "name", None)
    return (name if isinstance(name, str) else "<stream>"), data


def _only_list(only: Union[None, str, int, Iterable[int]]) -> Optional[str]:
    """An -only list from a string ("1,4-6"), an index or indices."""
    if only is None or isinstance(only, str):
        return only
    if isinstance(only, int):
        return str(only)
    return ",".join(str(int(index)) for index in only)


_WHY_NO_IMAGE = {
    "composite": "its canvas exceeds the buffer limit or memory",
    "merged": "the file stores none, or it exceeds the buffer limit or memory",
}


class Layer:
    """One layer record: its fields as the manifest tells them, and its
    pixels on demand. `info` is the record's whole manifest entry."""

    __slots__ = ("_document", "index")

    def __init__(self, document: "Document", index: int) -> None:
        self._document = document
        self.index = index  # position in the records, bottom first

    @property
    def info(self) -> Dict[str, Any]:
        """The layer's manifest entry."""
        return self._document.manifest["layers"][self.index]

    name = property(lambda self: self.info["name"], doc="The record's name (at most 32 bytes, as UTF-8).")
    unicode_name = property(lambda self: self.info.get("unicodeName"), doc="The whole Unicode name, or None.")
    left = property(lambda self: self.info["left"])
    top = property(lambda self: self.info["top"])
    width = property(lambda self: self.info["width"])
    height = property(lambda self: self.info["height"])
    hidden = property(lambda self: self.info["hidden"], doc="The record's own visibility flag.")
    visible = property(lambda self: self.info["visible"], doc="Neither hidden nor in a hidden group.")
    opacity = property(lambda self: self.info.get("opacity"), doc="0-255; None for a file's merged image.")
    fill_opacity = property(lambda self: self.info.get("fillOpacity", 255))
    blend_mode = property(lambda self: self.info.get("blendMode"), doc="The record's four-letter key, as 'norm'.")
    kind = property(lambda self: self.info.get("kind", "pixel"),
                    doc="pixel, group, groupEnd, type, shape, smartObject, adjustment or fill.")
    group_path = property(lambda self: self.info.get("groupPath", []), doc="Enclosing groups' names, outermost first.")
    parent = property(lambda self: self.info.get("parent"), doc="The innermost enclosing group's index, or None.")
    clipped = property(lambda self: self.info.get("clipped", False), doc="Clipped to the layer below.")
    approximate = property(lambda self: self.info.get("approximate", []),
                           doc="What the renderer draws of it by an approximation: 'dissolve', 'noiseGradient'.")

    def pixels(self) -> np.ndarray:
        """The layer's pixels as its -full file holds them: uint8 (height, width, 4), RGBA, over the record's
        rectangle. Decoded now and not kept. Raises LayerError where the command line says FAILED."""
        return self._document._core.layer_pixels(self.index)

    def render(self) -> np.ndarray:
        """The layer as -full -render -groups writes it: as the editor shows it alone (masks, opacity, fill
        opacity, clipping, effects), a group's record the group. Its rectangle is render_box(). The renderer
        works through the records in order, going on from the layer rendered last: every layer in turn renders
        the document once, while an earlier layer than the last starts again from the first."""
        return self.render_box()[0]

    def render_box(self) -> Tuple[np.ndarray, Tuple[int, int, int, int]]:
        """The rendering and its rectangle in the document: (array, (left, top, width, height))."""
        return self._document._rendering(self.index, self._document._core.layer_rendering(self.index))

    def __repr__(self) -> str:
        return "<varnock.Layer %d %r %s %dx%d at %d,%d>" % (
            self.index, self.name, self.kind, self.width, self.height, self.left, self.top)


class Document:
    """A PSD or PSB file, read as -full reads it. The records are read at once; pixels when asked for.
    Every answer comes from the bytes first read: a file opened by its path stays open, so that one replaced at
    that path is not read, and one written to in place raises OpenError. Use varnock.open() to make one."""

    def __init__(self, source: Source) -> None:
        self.name, self._data = _read_source(source)
        self._core = _varnock.Document(self.name, self._data)
        self._manifest: Optional[Dict[str, Any]] = None
        self.layers: List[Layer] = [Layer(self, index) for index in range(self._core.layer_count)]

    @property
    def manifest(self) -> Dict[str, Any]:
        """The manifest of `varnock -full -list -json` with the renderer's fields (kind, clipped, fillOpacity,
        mask, effects): the layers' metadata. Made when first asked for, so that a caller who wants pixels
        alone does not pay for it."""
        if self._manifest is None:
            _, text, _ = self._core.export(["-full", "-list"], describe_rendering=True)
            self._manifest = json.loads(text)
        return self._manifest

    width = property(lambda self: self._core.width)
    height = property(lambda self: self._core.height)
    depth = property(lambda self: self._core.depth, doc="Bits per sample: 1, 8, 16 or 32.")
    mode = property(lambda self: self._core.color_mode,
                    doc="The colour mode: 0 bitmap, 1 grey, 2 indexed, 3 RGB, 4 CMYK, 7 multichannel, 8 duotone, 9 Lab.")
    version = property(lambda self: self._core.version, doc="1 for PSD, 2 for PSB.")
    channels = property(lambda self: self._core.channels)
    icc_profile = property(lambda self: self._core.icc_profile,
                           doc="The ICC profile's bytes as stored (image resource 1039), or None where there is none.")

    def composite(self) -> np.ndarray:
        """The document rendered from its layers, as -composite writes it. Raises OutputError where the command
        line fails too (a canvas over the buffer limit)."""
        return self._whole("-composite", "composite")

    def merged(self) -> np.ndarray:
        """The merged image the file stores, as -merged writes it. Raises OutputError where the file has none."""
        return self._whole("-merged", "merged")

    def render_all(self) -> List[Tuple[np.ndarray, Tuple[int, int, int, int]]]:
        """Every layer's render_box(), by index, from one pass of the renderer over the document."""
        return [self._rendering(index, found) for index, found in enumerate(self._core.layer_renderings())]

    def _rendering(self, index: int, found: Optional[Tuple[int, int, np.ndarray]]
                   ) -> Tuple[np.ndarray, Tuple[int, int, int, int]]:
        if found is None:  # no file under -render -groups: FAILED, or nothing to show
            layer = self.layers[index]
            return np.zeros((0, 0, 4), np.uint8), (layer.left, layer.top, 0, 0)
        left, top, array = found
        return array, (left, top, array.shape[1], array.shape[0])

    def _whole(self, option: str, role: str) -> np.ndarray:
        try:
            for found, _, _, _, array in self._run(["-list", option, "(memory)"]):
                if found == role:
                    return array
        except OutputError:
            pass
        raise OutputError("%s: no %s image (%s)" % (self.name, role, _WHY_NO_IMAGE[role]))

    def _run(self, options: List[str]) -> list:
        # The bytes the document read (its open file), not its path anew, which may name another file by now.
        return self._core.export(["-full", "-j", "1"] + options, collect=True)[2]

    def __repr__(self) -> str:
        return "<varnock.Document %r %dx%d, %d layers>" % (self.name, self.width, self.height, len(self.layers))


def open(source: Source) -> Document:  # noqa: A001 - the module's entry point, as io.open
    """Reads a PSD or PSB file's header and layer records: from a path, from bytes, or from a binary file object
    (read whole). Raises OpenError (also an OSError) where the command line says "Error loading", for a folder
    too."""
    return Document(source)


def split(source: Source, prefix: str = "", *, layernum: bool = False, metatofn: bool = False, tga: bool = False,
          full: bool = True, jobs: int = 0, level: Optional[int] = None, render: bool = False, groups: bool = False,
          only: Union[None, str, int, Iterable[int]] = None, visible: bool = False, utf8: bool = False,
          composite: Optional[str] = None, merged: Optional[str] = None, list: bool = False,
          verbose: bool = False, strict: bool = False, unique: bool = False, trim: bool = False,
          webp: bool = False, quality: Optional[int] = None) -> Dict[str, Any]:
    """The command line's export: writes the layer files that `varnock [options] input prefix` writes (the prefix
    is put before each name, so "out/" writes into the folder out, which must exist) and returns its manifest,
    as -json writes it, as a dict. Each keyword is the option of its name (level is -z, jobs=0 one thread per
    CPU, quality is -q); full=True reads as -full does. A layer whose file could not be written has status
    "error" in the manifest, as the command line goes on past it; verbose=True prints the command line's lines.
    strict=True is -strict: once every layer is done, a layer FAILED raises LayerError, and one whose file was
    not written OutputError, naming each with its reason; the error's `manifest` is the run's. unique=True is
    -unique."""
    options: List[str] = []
    for flag, wanted in (("-full", full), ("-layernum", layernum), ("-metatofn", metatofn), ("-tga", tga),
                         ("-render", render), ("-groups", groups), ("-visible", visible), ("-utf8", utf8),
                         ("-list", list), ("-unique", unique), ("-trim", trim), ("-webp", webp)):
        if wanted:
            options.append(flag)
    if jobs:
        options += ["-j", str(jobs)]
    if level is not None:
        options += ["-z", str(level)]
    if quality is not None:
        options += ["-q", str(quality)]
    only_list = _only_list(only)
    if only_list is not None:
        options += ["-only", only_list]
    if composite is not None:
        options += ["-composite", os.fsdecode(composite)]
    if merged is not None:
        options += ["-merged", os.fsdecode(merged)]
    name, data = _read_source(source)
    _, manifest, _ = _varnock.export(options, name, data, os.fsdecode(prefix), echo=verbose)
    result = json.loads(manifest)
    if strict:
        _raise_for_unsplit_layers(name, result)
    return result


def _raise_for_unsplit_layers(name: str, manifest: Dict[str, Any]) -> None:
    """-strict: LayerError for a manifest with a FAILED layer, OutputError for one with a file not written."""
    failed = [layer for layer in manifest["layers"] if layer["status"] == "failed"]
    unwritten = [layer for layer in manifest["layers"] if layer["status"] == "error"]
    if not failed and not unwritten:
        return
    reasons = ["layer %d: FAILED" % layer["index"] for layer in failed]
    reasons += ["layer %d: %s" % (layer["index"], layer.get("reason", "not written")) for layer in unwritten]
    error = (LayerError if failed else OutputError)("%s: %s" % (name, "; ".join(reasons)))
    error.manifest = manifest
    raise error


def to_webp(pixels: np.ndarray, quality: Optional[int] = None) -> bytes:
    """An RGBA image, uint8 (height, width, 4) as pixels() gives it, as the bytes of a WebP file: lossless and
    exact as -webp writes it, or lossy at quality 0-100 (alpha lossless) as -q writes it."""
    return _varnock.encode_webp(pixels, -1 if quality is None else quality)
