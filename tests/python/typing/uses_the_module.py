"""A small program as a user writes it: mypy --strict must pass it with no error and no Any."""

import sys
from typing import List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

import varnock


def walk(doc: varnock.Document) -> List[Tuple[str, varnock.BlendMode, Tuple[int, int, int, int]]]:
    seen: List[Tuple[str, varnock.BlendMode, Tuple[int, int, int, int]]] = []
    for layer in doc.descendants():
        if isinstance(layer, varnock.Group):
            children: List[varnock.Layer] = layer.children
            assert len(layer) == len(children)
        parent: Union[varnock.Group, varnock.Document] = layer.parent
        assert parent is not None
        seen.append((layer.name, layer.blend_mode, layer.bbox))
    return seen


def main(path: str) -> int:
    try:
        doc = varnock.open(path)
    except varnock.OpenError as error:
        reason: Optional[str] = error.reason
        code: Optional[int] = error.errno
        print(error, reason, code)
        return 1
    top: varnock.Layer = doc[0]
    count: int = len(doc)
    found: Optional[varnock.Layer] = doc.find(top.name)
    named: List[varnock.Layer] = doc.layers_named(top.name)
    opacity: float = top.opacity_fraction + top.fill_opacity_fraction
    visible: bool = top.visible and top.is_visible()
    kind: varnock.LayerKind = top.kind
    records: List[varnock.Layer] = doc.records
    try:
        pixels: npt.NDArray[np.generic] = records[0].pixels()
        print(pixels.shape)
    except varnock.LayerError as error:
        index: Optional[int] = error.index
        print(index)
    print(count, found, named, opacity, visible, kind, walk(doc))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
