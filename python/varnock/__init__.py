"""PSD and PSB layers as numpy arrays, and varnock's export, from Python.

    import varnock
    doc = varnock.open("art.psd")            # a path, bytes, or a binary file object
    for layer in doc.descendants():          # the layers panel's order, top first, groups before their layers
        print(layer.name, layer.kind, layer.bbox, layer.blend_mode, layer.parent)
    for layer in doc.records:                # record order, bottom first: the command line's indices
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

import enum
import importlib
import json
import os
from typing import Any, BinaryIO, Dict, Iterable, Iterator, List, Optional, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from . import _varnock
from ._varnock import Error, LayerError, OpenError, OptionError, OutputError

__version__: str = _varnock.__version__
__all__ = ["open", "split", "Document", "Layer", "Group", "BlendMode", "LayerKind", "Error", "OpenError", "LayerError",
           "OutputError", "OptionError", "SplitError", "to_pil", "to_webp"]

#: An image: uint8 (height, width, 4), RGBA.
Pixels = npt.NDArray[np.uint8]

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


def _manifest_of(text: bytes) -> Dict[str, Any]:
    manifest: Dict[str, Any] = json.loads(text)
    return manifest


def _only_list(only: Union[None, str, int, Iterable[int]]) -> Optional[str]:
    """An -only list from a string ("1,4-6"), an index or indices."""
    if only is None or isinstance(only, str):
        return only
    if isinstance(only, int):
        return str(only)
    return ",".join(str(int(index)) for index in only)


class BlendMode(str, enum.Enum):
    """A blend mode, as the renderer reads it; its value is the file's four-letter key, so that it equals that
    string (BlendMode.MULTIPLY == "mul ")."""

    PASS_THROUGH = "pass"
    NORMAL = "norm"
    DISSOLVE = "diss"
    DARKEN = "dark"
    MULTIPLY = "mul "
    COLOR_BURN = "idiv"
    LINEAR_BURN = "lbrn"
    DARKER_COLOR = "dkCl"
    LIGHTEN = "lite"
    SCREEN = "scrn"
    COLOR_DODGE = "div "
    LINEAR_DODGE = "lddg"
    LIGHTER_COLOR = "lgCl"
    OVERLAY = "over"
    SOFT_LIGHT = "sLit"
    HARD_LIGHT = "hLit"
    VIVID_LIGHT = "vLit"
    LINEAR_LIGHT = "lLit"
    PIN_LIGHT = "pLit"
    HARD_MIX = "hMix"
    DIFFERENCE = "diff"
    EXCLUSION = "smud"
    SUBTRACT = "fsub"
    DIVIDE = "fdiv"
    HUE = "hue "
    SATURATION = "sat "
    COLOR = "colr"
    LUMINOSITY = "lum "

    def __str__(self) -> str:
        return self.value


class LayerKind(str, enum.Enum):
    """What a record is, as the manifest's "kind" tells it; its value is that string."""

    PIXEL = "pixel"
    GROUP = "group"
    GROUP_END = "groupEnd"
    TYPE = "type"
    SHAPE = "shape"
    SMART_OBJECT = "smartObject"
    ADJUSTMENT = "adjustment"
    FILL = "fill"

    def __str__(self) -> str:
        return self.value


BBox = Tuple[int, int, int, int]


def to_pil(pixels: Pixels) -> Any:
    """An RGBA image (a uint8 array of shape (height, width, 4), as pixels(), render() and composite() give) as a
    PIL.Image.Image in mode RGBA, sharing nothing with the array. Needs Pillow, which varnock does not: ImportError
    without it."""
    try:
        image_module = importlib.import_module("PIL.Image")
    except ImportError as error:
        raise ImportError("to_pil() needs Pillow (Debian's python3-pil)") from error
    if pixels.dtype != np.uint8 or pixels.ndim != 3 or pixels.shape[2] != 4:
        raise ValueError("to_pil() takes uint8 (height, width, 4) RGBA, not %s %s" % (pixels.dtype, pixels.shape))
    return image_module.fromarray(np.ascontiguousarray(pixels), "RGBA")

_WHY_NO_IMAGE = {
    "composite": "its canvas exceeds the buffer limit or memory",
    "merged": "the file stores none, or it exceeds the buffer limit or memory",
}


class Layer:
    """One layer record: its fields as the manifest tells them, and its
    pixels on demand. `info` is the record's whole manifest entry; `index`
    its position in the records, bottom first (the command line's index)."""

    __slots__ = ("_document", "index")

    def __init__(self, document: "Document", index: int) -> None:
        self._document = document
        self.index = index  # position in the records, bottom first

    @property
    def info(self) -> Dict[str, Any]:
        """The layer's manifest entry."""
        entry: Dict[str, Any] = self._document.manifest["layers"][self.index]
        return entry

    @property
    def name(self) -> str:
        """The record's name (at most 32 bytes, as UTF-8)."""
        return str(self.info["name"])

    @property
    def approximate(self) -> List[str]:
        """What the renderer draws of it by an approximation: 'dissolve', 'noiseGradient'."""
        return [str(what) for what in self.info.get("approximate", [])]

    @property
    def unicode_name(self) -> Optional[str]:
        """The whole Unicode name, or None where the record has none."""
        name = self.info.get("unicodeName")
        return None if name is None else str(name)

    @property
    def left(self) -> int:
        """The record's rectangle's left edge, in document pixels."""
        return int(self.info["left"])

    @property
    def top(self) -> int:
        """The record's rectangle's top edge, in document pixels."""
        return int(self.info["top"])

    @property
    def width(self) -> int:
        """The record's rectangle's width: 0 or less for a record without pixels."""
        return int(self.info["width"])

    @property
    def height(self) -> int:
        """The record's rectangle's height: 0 or less for a record without pixels."""
        return int(self.info["height"])

    @property
    def bbox(self) -> BBox:
        """(left, top, right, bottom) of what the layer covers: its rectangle; where it has none, a shape's path;
        a group's the union of its layers that are not hidden. (0, 0, 0, 0) where it covers nothing."""
        left, top, right, bottom = self._document._core.bounds(self.index)
        if right <= left or bottom <= top:
            return (0, 0, 0, 0)
        return (left, top, right, bottom)

    @property
    def hidden(self) -> bool:
        """The record's own visibility flag is off."""
        return bool(self.info["hidden"])

    @property
    def visible(self) -> bool:
        """Neither hidden nor in a hidden group."""
        return bool(self.info["visible"])

    def is_visible(self) -> bool:
        """As visible: neither hidden nor in a hidden group."""
        return self.visible

    @property
    def opacity(self) -> Optional[int]:
        """0-255; None for a file's merged image."""
        opacity = self.info.get("opacity")
        return None if opacity is None else int(opacity)

    @property
    def opacity_fraction(self) -> float:
        """The opacity as 0-1 (1 for a file's merged image)."""
        opacity = self.opacity
        return 1.0 if opacity is None else opacity / 255.0

    @property
    def fill_opacity(self) -> int:
        """0-255: the fill opacity, which leaves the layer's effects alone; 255 where the record has none."""
        return int(self.info.get("fillOpacity", 255))

    @property
    def fill_opacity_fraction(self) -> float:
        """The fill opacity as 0-1."""
        return self.fill_opacity / 255.0

    @property
    def blend_mode(self) -> BlendMode:
        """The blend mode as the renderer reads it: a group's divider's (PASS_THROUGH for a pass-through group),
        NORMAL for a key it does not know."""
        return BlendMode(self._document._core.blend_key(self.index).decode("latin-1"))

    @property
    def blend_key(self) -> str:
        """The record's own four-letter key, as the manifest's blendMode ('norm')."""
        return str(self.info.get("blendMode"))

    @property
    def kind(self) -> LayerKind:
        """What the record is: pixel, group, groupEnd, type, shape, smartObject, adjustment or fill."""
        return LayerKind(self.info.get("kind", "pixel"))

    @property
    def group_path(self) -> List[str]:
        """Enclosing groups' names, outermost first, as the manifest's groupPath."""
        return [str(name) for name in self.info.get("groupPath", [])]

    @property
    def parent(self) -> Union["Group", "Document"]:
        """The group the layer is in, or the document at the top level."""
        parent = self._document._core.parent(self.index)
        return self._document if parent is None else self._document._group(parent)

    @property
    def parent_index(self) -> Optional[int]:
        """The manifest's parent: the innermost enclosing group record's index read from the top down (a group
        record without its divider holds every record below it), or None."""
        parent = self.info.get("parent")
        return None if parent is None else int(parent)

    @property
    def clipped(self) -> bool:
        """Clipped to the layer below."""
        return bool(self.info.get("clipped", False))

    def is_group(self) -> bool:
        """Whether the layer is a Group: a group record with its divider."""
        return False

    def pixels(self, depth: Union[int, str] = 8, out: Optional[npt.NDArray[Any]] = None) -> npt.NDArray[Any]:
        """The layer's pixels as its -full file holds them: uint8 (height, width, 4), RGBA, over the record's
        rectangle. Decoded now and not kept. Raises LayerError where the command line says FAILED.

        depth="native" gives the samples at the document's depth instead: uint16 for a 16-bit document, float32
        for a 32-bit one (linear light, as stored, where the 8-bit pixels take the sRGB curve), uint8 for 1 and
        8 bits; a channel the layer lacks is 0, its alpha opaque. At 16 and 32 bits it is for RGB and grey
        documents with layer records (grey in red, green and blue); OptionError for others.

        out: an array of that dtype and shape (C-contiguous for uint8) to decode into, returned; ValueError or
        TypeError where it does not fit. The 8-bit pixels are decoded straight into it, so that an array reused
        from layer to layer costs no fresh memory; the native samples are copied into it."""
        core = self._document._core
        native = depth == "native" and self._document.depth in (16, 32)
        if depth not in (8, "native"):
            raise ValueError("depth must be 8 or \"native\", not %r" % (depth,))
        if not native:
            if out is None:
                return core.layer_pixels(self.index)
            core.layer_pixels_into(self.index, out, self.width, self.height)
            return out
        samples = core.layer_samples(self.index)
        if out is None:
            return samples
        if out.dtype != samples.dtype or out.shape != samples.shape:
            raise ValueError("out must be %s %s, not %s %s" % (samples.dtype, samples.shape, out.dtype, out.shape))
        np.copyto(out, samples)
        return out

    def to_pil(self, rendered: bool = False) -> Any:
        """The layer's pixels() (with rendered=True its render()) as a PIL.Image.Image, RGBA; see varnock.to_pil.
        A layer without pixels gives None."""
        pixels = self.render() if rendered else self.pixels()
        return to_pil(pixels) if pixels.size else None

    def render(self) -> Pixels:
        """The layer as -full -render -groups writes it: as the editor shows it alone (masks, opacity, fill
        opacity, clipping, effects), a group's record the group. Its rectangle is render_box(). The renderer
        works through the records in order, going on from the layer rendered last: every layer in turn renders
        the document once, while an earlier layer than the last starts again from the first."""
        return self.render_box()[0]

    def render_box(self) -> Tuple[Pixels, Tuple[int, int, int, int]]:
        """The rendering and its rectangle in the document: (array, (left, top, width, height))."""
        return self._document._rendering(self.index, self._document._core.layer_rendering(self.index))

    def __repr__(self) -> str:
        return "<varnock.%s %d %r %s %dx%d at %d,%d>" % (
            type(self).__name__, self.index, self.name, self.kind, self.width, self.height, self.left, self.top)


class Group(Layer):
    """A group: its record (the group record, with the group's name, mode and mask) and the layers in it, top
    first as the layers panel shows them. Iterating it, len() and indexing go over its children."""

    __slots__ = ("_children",)

    def __init__(self, document: "Document", index: int) -> None:
        super().__init__(document, index)
        self._children: Optional[List[Layer]] = None

    @property
    def children(self) -> List[Layer]:
        """The layers and groups directly in the group, top first; the group's divider is not among them."""
        if self._children is None:
            self._children = self._document._children_of(self.index)
        return list(self._children)

    def descendants(self) -> Iterator[Layer]:
        """Every layer within the group, depth first, top first, each group before its own layers."""
        return _descendants(self.children)

    def is_group(self) -> bool:
        return True

    def __iter__(self) -> Iterator[Layer]:
        return iter(self.children)

    def __len__(self) -> int:
        return len(self.children)

    @overload
    def __getitem__(self, key: int) -> Layer: ...
    @overload
    def __getitem__(self, key: slice) -> List[Layer]: ...

    def __getitem__(self, key: Union[int, slice]) -> Union[Layer, List[Layer]]:
        return self.children[key]


def _descendants(layers: List[Layer]) -> Iterator[Layer]:
    # A stack, not recursion: groups nest as deep as a file says.
    pending = list(reversed(layers))
    while pending:
        layer = pending.pop()
        yield layer
        if isinstance(layer, Group):
            pending.extend(reversed(layer.children))


class Document:
    """A PSD or PSB file, read as -full reads it. The records are read at once; pixels when asked for.
    Every answer comes from the bytes first read: a file opened by its path stays open, so that one replaced at
    that path is not read, and one written to in place raises OpenError. Use varnock.open() to make one.

    Iterating it, len() and indexing go over its top-level layers, top first (children). `records` (and `layers`,
    the same list) holds every record bottom first, record i being the command line's layer i, dividers too."""

    def __init__(self, source: Source) -> None:
        self.name, self._data = _read_source(source)
        self._core = _varnock.Document(self.name, self._data)
        self._manifest: Optional[Dict[str, Any]] = None
        core = self._core
        #: Every record, bottom first: index i is the command line's layer i. Dividers are among them.
        self.records: List[Layer] = [Group(self, index) if core.is_group(index) else Layer(self, index)
                                     for index in range(core.layer_count)]
        #: The records, as records gives them.
        self.layers: List[Layer] = self.records
        self._top_level: Optional[List[Layer]] = None

    def _group(self, index: int) -> "Group":
        group = self.records[index]
        assert isinstance(group, Group)
        return group

    def _children_of(self, group: Optional[int]) -> List[Layer]:
        return [self.records[index] for index in reversed(self._core.children(group))]

    @property
    def children(self) -> List[Layer]:
        """The top-level layers and groups, top first, as the layers panel shows them."""
        if self._top_level is None:
            self._top_level = self._children_of(None)
        return list(self._top_level)

    def descendants(self) -> Iterator[Layer]:
        """Every layer and group but the dividers, depth first and top first, each group before its layers: the
        layers panel's order with every group open."""
        return _descendants(self.children)

    def find(self, name: str) -> Optional[Layer]:
        """The first layer named `name` in descendants() order (the topmost), or None."""
        return next(iter(self.layers_named(name)), None)

    def layers_named(self, name: str) -> List[Layer]:
        """Every layer named `name`, in descendants() order. The name is the Unicode name where the record has
        one, else the record's."""
        return [layer for layer in self.descendants() if (layer.unicode_name or layer.name) == name]

    def __iter__(self) -> Iterator[Layer]:
        return iter(self.children)

    def __len__(self) -> int:
        return len(self.children)

    @overload
    def __getitem__(self, key: int) -> Layer: ...
    @overload
    def __getitem__(self, key: slice) -> List[Layer]: ...

    def __getitem__(self, key: Union[int, slice]) -> Union[Layer, List[Layer]]:
        return self.children[key]

    @property
    def manifest(self) -> Dict[str, Any]:
        """The manifest of `varnock -full -list -json` with the renderer's fields (kind, clipped, fillOpacity,
        mask, effects): the layers' metadata. Made when first asked for, so that a caller who wants pixels
        alone does not pay for it."""
        if self._manifest is None:
            _, text, _ = self._core.export(["-full", "-list"], describe_rendering=True)
            self._manifest = json.loads(text)
        return self._manifest

    @property
    def width(self) -> int:
        """The canvas's width in pixels."""
        return self._core.width

    @property
    def icc_profile(self) -> Optional[bytes]:
        """The ICC profile's bytes as stored (image resource 1039), or None where there is none."""
        profile: Optional[bytes] = self._core.icc_profile
        return profile

    @property
    def height(self) -> int:
        """The canvas's height in pixels."""
        return self._core.height

    @property
    def depth(self) -> int:
        """Bits per sample: 1, 8, 16 or 32."""
        return self._core.depth

    @property
    def mode(self) -> int:
        """The colour mode: 0 bitmap, 1 grey, 2 indexed, 3 RGB, 4 CMYK, 7 multichannel, 8 duotone, 9 Lab."""
        return self._core.color_mode

    @property
    def version(self) -> int:
        """1 for PSD, 2 for PSB."""
        return self._core.version

    @property
    def channels(self) -> int:
        """The header's channel count, alpha channels included."""
        return self._core.channels

    @property
    def bbox(self) -> BBox:
        """(0, 0, width, height): the canvas."""
        return (0, 0, self.width, self.height)

    def composite(self) -> Pixels:
        """The document rendered from its layers, as -composite writes it. Raises OutputError where the command
        line fails too (a canvas over the buffer limit)."""
        return self._whole("-composite", "composite")

    def to_pil(self) -> Any:
        """The composite() as a PIL.Image.Image, RGBA; see varnock.to_pil."""
        return to_pil(self.composite())

    def merged(self) -> Pixels:
        """The merged image the file stores, as -merged writes it. Raises OutputError where the file has none."""
        return self._whole("-merged", "merged")

    def render_all(self) -> List[Tuple[Pixels, Tuple[int, int, int, int]]]:
        """Every layer's render_box(), by index, from one pass of the renderer over the document."""
        return [self._rendering(index, found) for index, found in enumerate(self._core.layer_renderings())]

    def _rendering(self, index: int, found: Optional[Tuple[int, int, Pixels]]
                   ) -> Tuple[Pixels, Tuple[int, int, int, int]]:
        if found is None:  # no file under -render -groups: FAILED, or nothing to show
            layer = self.layers[index]
            return np.zeros((0, 0, 4), np.uint8), (layer.left, layer.top, 0, 0)
        left, top, array = found
        return array, (left, top, array.shape[1], array.shape[0])

    def _whole(self, option: str, role: str) -> Pixels:
        try:
            for found, _, _, _, array in self._run(["-list", option, "(memory)"]):
                if found == role:
                    return array
        except OutputError:
            pass
        raise OutputError("%s: no %s image (%s)" % (self.name, role, _WHY_NO_IMAGE[role]))

    def _run(self, options: List[str]) -> List[Tuple[str, int, int, int, Pixels]]:
        # The bytes the document read (its open file), not its path anew, which may name another file by now.
        return self._core.export(["-full", "-j", "1"] + options, collect=True)[2]

    def __repr__(self) -> str:
        return "<varnock.Document %r %dx%d, %d layers>" % (self.name, self.width, self.height, len(self.layers))


def open(source: Source) -> Document:  # noqa: A001 - the module's entry point, as io.open
    """Reads a PSD or PSB file's header and layer records: from a path, from bytes, or from a binary file object
    (read whole). Raises OpenError (also an OSError) where the command line says "Error loading", for a folder
    too."""
    return Document(source)


class SplitError(Error):
    """Layers that split() could not read (status "failed") or write (status "error"). The other layers' files
    are written: manifest is the whole run's, failures the manifest entries of the layers that failed."""

    def __init__(self, message: str, manifest: Dict[str, Any], failures: List[Dict[str, Any]]) -> None:
        super().__init__(message)
        self.manifest = manifest
        self.failures = failures


def split(source: Source, prefix: str = "", *, layernum: bool = True, metatofn: bool = False, tga: bool = False,
          full: bool = True, jobs: int = 0, level: Optional[int] = None, render: bool = False, groups: bool = False,
          only: Union[None, str, int, Iterable[int]] = None, visible: bool = False, utf8: bool = False,
          composite: Optional[str] = None, merged: Optional[str] = None, list: bool = False,
          verbose: bool = False, strict: bool = False, unique: bool = False, trim: bool = False,
          webp: bool = False, quality: Optional[int] = None, check: bool = True,
          name_empty: bool = True) -> Dict[str, Any]:
    """The command line's export: writes the layer files that `varnock [options] input prefix` writes (the prefix
    is put before each name, so "out/" writes into the folder out, made with its parents where missing) and
    returns its manifest, as -json writes it, as a dict. Each keyword is the option of its name (level is -z,
    jobs=0 one thread per CPU, quality is -q); full=True reads as -full does. Unlike the command line's, the
    defaults lose nothing: layernum=True puts each layer's index before its name, so that layers of one name do
    not write over each other, and a layer without a name is "_" where the command line writes a hidden ".png"
    (name_empty=False: as the command line); unique=True is -unique.
    A layer that could not be read or written has status "failed" or "error" in the manifest, as the command
    line goes on past it; then, with check=True, SplitError is raised once every other layer is written,
    carrying the manifest and those entries; check=False returns the manifest alone. strict=True is -strict
    instead: a layer FAILED raises LayerError, and one whose file was not written OutputError, naming each with
    its reason; the error's `manifest` is the run's. verbose=True prints the command line's lines."""
    folder = os.path.dirname(os.fsdecode(prefix))
    if folder and not list:
        os.makedirs(folder, exist_ok=True)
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
    _, text, _ = _varnock.export(options, name, data, os.fsdecode(prefix), echo=verbose,
                                 name_empty_layers=name_empty)
    manifest = _manifest_of(text)
    if strict:
        _raise_for_unsplit_layers(name, manifest)
    failures = [entry for entry in manifest["layers"] if entry.get("status") in ("failed", "error")]
    if check and failures:
        told = ", ".join("%d (%s)" % (entry["index"], entry["status"]) for entry in failures[:5])
        more = ", ..." if len(failures) > 5 else ""
        raise SplitError("%s: %d of %d layers failed: %s%s" % (name, len(failures), len(manifest["layers"]), told,
                                                                more), manifest, failures)
    return manifest


def _raise_for_unsplit_layers(name: str, manifest: Dict[str, Any]) -> None:
    """-strict: LayerError for a manifest with a FAILED layer, OutputError for one with a file not written."""
    failed = [layer for layer in manifest["layers"] if layer["status"] == "failed"]
    unwritten = [layer for layer in manifest["layers"] if layer["status"] == "error"]
    if not failed and not unwritten:
        return
    reasons = ["layer %d: FAILED" % layer["index"] for layer in failed]
    reasons += ["layer %d: %s" % (layer["index"], layer.get("reason", "not written")) for layer in unwritten]
    error = (LayerError if failed else OutputError)("%s: %s" % (name, "; ".join(reasons)))
    setattr(error, "manifest", manifest)  # the run's manifest, as SplitError carries it
    raise error


def to_webp(pixels: Pixels, quality: Optional[int] = None) -> bytes:
    """An RGBA image, uint8 (height, width, 4) as pixels() gives it, as the bytes of a WebP file: lossless and
    exact as -webp writes it, or lossy at quality 0-100 (alpha lossless) as -q writes it."""
    return _varnock.encode_webp(pixels, -1 if quality is None else quality)
