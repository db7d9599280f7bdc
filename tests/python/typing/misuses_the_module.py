"""Mistakes that typed attributes catch: mypy --strict must report each line marked "error"."""

import varnock

doc = varnock.open("art.psd")
layer = doc[0]
right: str = layer.bbox[2]  # error: the box holds ints
mode: int = layer.blend_mode  # error: a BlendMode
name: int = layer.name  # error: a str
layer.children  # error: a Layer has no children; a Group has
