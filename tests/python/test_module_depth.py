"""layer.pixels() at the document's depth (uint16 at 16 bits, float32 as stored at 32) and into a caller's array."""

import struct
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import varnock
from conftest import CORPUS, EXAMPLES

RGB, GREY, CMYK = 3, 1, 4


def deep_psd(depth, mode, channels, width=2, height=1):
    """One layer of `channels` ({id: samples, row-major}) stored raw at `depth` bits, in a document of `mode`."""
    pack = {8: "B", 16: "H", 32: "f"}[depth]
    colour = {RGB: 3, GREY: 1, CMYK: 4}[mode]
    record = struct.pack(">4iH", 0, 0, height, width, len(channels))
    data = b""
    for channel, samples in channels.items():
        stored = struct.pack(">%d%s" % (len(samples), pack), *samples)
        record += struct.pack(">hI", channel, 2 + len(stored))
        data += b"\0\0" + stored
    record += b"8BIMnorm" + bytes([255, 0, 0, 0]) + struct.pack(">III", 12, 0, 0) + b"\x03one"
    layers = struct.pack(">h", 1) + record + data
    layers += bytes(len(layers) % 2)
    section = struct.pack(">I", len(layers)) + layers + struct.pack(">I", 0)
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, colour, height, width, depth, mode) + struct.pack(">II", 0, 0)
    merged = bytes(colour * width * height * depth // 8)
    return header + struct.pack(">I", len(section)) + section + b"\0\0" + merged


@pytest.mark.parametrize("depth, mode, channels, expected", [
    (16, RGB, {-1: [65535, 0], 0: [0x1234, 65535], 1: [0, 1], 2: [65535, 32768]},
     [[[0x1234, 0, 65535, 65535], [65535, 1, 32768, 0]]]),
    (16, RGB, {0: [7, 8], 1: [9, 10], 2: [11, 12]},  # no alpha channel: opaque
     [[[7, 9, 11, 65535], [8, 10, 12, 65535]]]),
    (16, GREY, {-1: [100, 200], 0: [300, 400]}, [[[300, 300, 300, 100], [400, 400, 400, 200]]]),
    (32, RGB, {-1: [1.0, 0.25], 0: [0.5, 2.0], 1: [-0.5, 0.0], 2: [1e-3, 1.0]},  # linear, unclamped as stored
     [[[0.5, -0.5, 1e-3, 1.0], [2.0, 0.0, 1.0, 0.25]]]),
])
def test_native_samples_are_the_stored_ones(depth, mode, channels, expected):
    layer = varnock.open(deep_psd(depth, mode, channels)).records[0]
    samples = layer.pixels(depth="native")
    assert samples.dtype == (np.uint16 if depth == 16 else np.float32)
    assert np.array_equal(samples, np.array(expected, samples.dtype))
    out = np.full_like(samples, 3)
    assert layer.pixels(depth="native", out=out) is out and np.array_equal(out, samples)
    # The 8-bit pixels are the same samples brought to 8 bits.
    eight = layer.pixels()
    if depth == 16:
        assert np.array_equal(eight, (samples.astype(np.int64) * 255 + 32767) // 65535)
    else:
        linear = np.clip(samples[..., :3], 0, 1)
        srgb = np.where(linear <= 0.0031308, linear * 12.92, 1.055 * linear ** (1 / 2.4) - 0.055)
        assert np.abs(np.round(srgb * 255) - eight[..., :3]).max() <= 1
        assert np.array_equal(eight[..., 3], np.round(np.clip(samples[..., 3], 0, 1) * 255))


def test_native_is_uint8_at_8_bits_and_refused_where_no_rgba_is_stored():
    layer = varnock.open(EXAMPLES / "layers.psd").records[0]
    assert np.array_equal(layer.pixels(depth="native"), layer.pixels())
    cmyk = varnock.open(deep_psd(16, CMYK, {0: [1, 2], 1: [3, 4], 2: [5, 6], 3: [7, 8]})).records[0]
    with pytest.raises(varnock.OptionError, match="RGB and grey"):
        cmyk.pixels(depth="native")
    assert cmyk.pixels().dtype == np.uint8, "the 8-bit pixels still come"
    with pytest.raises(ValueError, match="depth must be"):
        layer.pixels(depth=16)


def test_out_must_fit_the_layer():
    layer = varnock.open(EXAMPLES / "layers.psd").records[1]  # Photo, 64 x 48
    good = np.zeros((48, 64, 4), np.uint8)
    assert layer.pixels(out=good) is good and np.array_equal(good, layer.pixels())
    for wrong, error in [(np.zeros((48, 63, 4), np.uint8), ValueError),
                         (np.zeros((48, 64, 4), np.uint16), TypeError),
                         (np.zeros((64, 48, 4), np.uint8).transpose(1, 0, 2), TypeError)]:
        with pytest.raises(error):
            layer.pixels(out=wrong)
    between = np.zeros(48 * 64 * 4 + 1, np.uint8)[1:].reshape(48, 64, 4)  # its pixels between 4-byte boundaries
    assert layer.pixels(out=between) is between and np.array_equal(between, layer.pixels())
    frozen = np.zeros((48, 64, 4), np.uint8)
    frozen.flags.writeable = False
    with pytest.raises((ValueError, BufferError)):
        layer.pixels(out=frozen)
    deep = varnock.open(deep_psd(16, RGB, {0: [1, 2], 1: [3, 4], 2: [5, 6]})).records[0]
    with pytest.raises(ValueError, match="out must be uint16"):
        deep.pixels(depth="native", out=np.zeros((1, 2, 4), np.uint8))


LAYERS_AT = {depth: CORPUS / "files" / "OpenImageIO" / ("testsuite__psd__src__Layers_%dbit_RGB.psd" % depth)
             for depth in (8, 16, 32)}


@pytest.mark.skipif(not all(path.exists() for path in LAYERS_AT.values()),
                    reason="no shared corpus at %s: the document saved at three depths is not compared" % CORPUS)
def test_one_document_saved_at_three_depths_gives_the_same_layers():
    documents = {depth: varnock.open(path) for depth, path in LAYERS_AT.items()}
    for eight, sixteen, thirty_two in zip(*(documents[depth].records for depth in (8, 16, 32))):
        at8 = eight.pixels().astype(np.float64) / 255
        at16 = sixteen.pixels(depth="native").astype(np.float64) / 65535
        assert np.abs(at16 - at8).max() <= 1 / 255 + 1e-9, eight.name
        # The 32-bit one stores linear light: its 8-bit pixels take the sRGB curve, as the 8-bit file's do.
        assert np.abs(thirty_two.pixels().astype(np.int64) - eight.pixels()).max() <= 1, eight.name
        assert thirty_two.pixels(depth="native").dtype == np.float32


def test_to_pil_gives_the_arrays_as_images_and_needs_pillow_alone(monkeypatch):
    pil = pytest.importorskip("PIL.Image", reason="no Pillow: to_pil() is not tried")
    doc = varnock.open(EXAMPLES / "layers.psd")
    photo, divider, group = doc.records[1], doc.records[3], doc.records[6]
    for image, array in [(photo.to_pil(), photo.pixels()), (group.to_pil(rendered=True), group.render()),
                         (doc.to_pil(), doc.composite())]:
        assert isinstance(image, pil.Image) and image.mode == "RGBA"
        assert np.array_equal(np.asarray(image), array)
    assert divider.to_pil() is None, "no pixels, no image"
    with pytest.raises(ValueError, match="uint8"):
        varnock.to_pil(np.zeros((2, 2, 4), np.uint16))
    monkeypatch.setitem(sys.modules, "PIL.Image", None)
    with pytest.raises(ImportError, match="needs Pillow"):
        photo.to_pil()


def noise_layers_psd(width, height, count):
    """An 8-bit RGB PSD of `count` layers of width x height, each of noise of its own."""
    plane = width * height
    records, channels = b"", b""
    for seed in range(count):
        noise = np.random.default_rng(seed).integers(0, 256, (4, plane), dtype=np.uint8)
        records += struct.pack(">4iH", 0, 0, height, width, 4)
        records += b"".join(struct.pack(">hI", channel, 2 + plane) for channel in (-1, 0, 1, 2))
        records += b"8BIMnorm" + bytes([255, 0, 0, 0]) + struct.pack(">III", 12, 0, 0) + b"\x03one"
        channels += b"".join(b"\0\0" + noise[i].tobytes() for i in range(4))
    layers = struct.pack(">h", count) + records + channels
    layers += bytes(len(layers) % 2)
    section = struct.pack(">I", len(layers)) + layers + struct.pack(">I", 0)
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, height, width, 8, 3) + struct.pack(">II", 0, 0)
    return header + struct.pack(">I", len(section)) + section + b"\0\0" + bytes(3 * plane)


def test_threads_decoding_into_their_own_arrays_get_their_own_layers():
    # Layers of one size, so that each thread's array would fit the other's layer: each decode must go into the
    # array of its own call, and the document keep none of them.
    doc = varnock.open(noise_layers_psd(96, 64, 4))
    expected = [layer.pixels() for layer in doc.records]
    assert len({array.tobytes() for array in expected}) == 4

    def decode_all(start):
        out = np.zeros((64, 96, 4), np.uint8)
        wrong = 0
        for step in range(40):
            index = (start + step) % 4
            wrong += not np.array_equal(doc.records[index].pixels(out=out), expected[index])
        return wrong

    with ThreadPoolExecutor(2) as pool:
        assert list(pool.map(decode_all, [0, 1, 2, 3])) == [0, 0, 0, 0]
    assert all(np.array_equal(layer.pixels(), want) for layer, want in zip(doc.records, expected))
