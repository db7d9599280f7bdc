#!/usr/bin/env python3
"""Checks varnock's JSON manifest against what the run printed and wrote.

    check_manifest.py --varnock BIN [--options "-tga -layernum"]
                      [--prefix out/] [--only LIST] PATH...
    check_manifest.py --complete MANIFEST LAYERS

For every PSD file under the PATHs (files, or directories searched
recursively), in a fresh directory:

  1. a real run, `varnock OPTIONS [-only LIST] -json m.json FILE PREFIX`;
     the manifest must be valid JSON and tell exactly what the run printed
     (one entry per layer line, the same index, name, rectangle, HIDDEN and
     FAILED; an "error" entry for each "Error saving layer" line) and what
     it wrote (every "written" file exists and has the layer's size, every
     file the run made has an entry); the statuses and paths must follow
     from the rectangles, the options and the naming rules (-utf8 names
     and -visible's choice included), worked out here on their own;
  2. a listing run, `varnock -list OPTIONS [-only LIST] -json - FILE PREFIX2`:
     the manifest on standard output, on standard error exactly the lines of
     the real run without its "Error saving layer" lines, no file written,
     and the same entries as the real run's manifest with "listed" for the
     layers the real run wrote or tried to write.

Names and paths are bytes in the layer lines and strings in the manifest: a
string must be the bytes read as UTF-8 where they are valid, and each byte of
an invalid sequence as the character of the same value.

The --complete form checks one manifest alone: that it parses and holds
LAYERS layers, numbered from 0. Exit status: 0 when every check passes, 1
otherwise, 77 when a PATH does not exist (the checks are skipped).
"""

import argparse
import codecs
import json
import os
import struct
import subprocess
import sys
import tempfile

BANNER = b"varnock v1.1\n"
VERSION = "1.1"
MAX_PATH = 255
SKIP_STATUS = 77


def _latin1_fallback(error):
    bad = error.object[error.start:error.end]
    return "".join(chr(b) for b in bad), error.end


codecs.register_error("varnock-latin1", _latin1_fallback)


def as_text(data):
    return data.decode("utf-8", "varnock-latin1")


def safe_name(name):
    ok = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
    return bytes(c if c in ok else ord("_") for c in name)


def utf8_safe_name(name):
    """-utf8: each character as Python's strict decoder reads it stays, but
    for "/" and control characters; each byte that begins none becomes "_",
    unless a full 32-byte name ends in the start of a character, which is
    left out. A leading "." becomes "_", and so does an empty name."""
    out = bytearray()
    i = 0
    while i < len(name):
        char = None
        for n in range(1, 5):
            try:
                char = name[i:i + n].decode("utf-8")
                break
            except UnicodeDecodeError:
                pass
        if char is None:
            if len(name) == 32:
                try:
                    if codecs.getincrementaldecoder("utf-8")().decode(name[i:], False) == "":
                        break
                except UnicodeDecodeError:
                    pass
            out += b"_"
            i += 1
            continue
        out += b"_" if char == "/" or ord(char) < 0x20 or ord(char) == 0x7F else char.encode("utf-8")
        i += n
    if out[:1] == b".":
        out[0:1] = b"_"
    return bytes(out) or b"_"


def file_name(options, name):
    return utf8_safe_name(name) if "-utf8" in options else safe_name(name)


def output_path(options, prefix, index, left, top, name):
    ext = b"tga" if "-tga" in options else b"png"
    if "-metatofn" in options:
        path = prefix + b"%d-x%d_y%d_" % (index, left, top) + file_name(options, name) + b"." + ext
    elif "-layernum" in options:
        path = prefix + b"%d-" % index + file_name(options, name) + b"." + ext
    else:
        path = prefix + file_name(options, name) + b"." + ext
    return path if len(path) <= MAX_PATH else None


def parse_only(text):
    if text is None:
        return None
    ranges = []
    for item in text.split(","):
        first, _, last = item.partition("-")
        ranges.append((int(first), int(last or first)))
    return ranges


def selected(ranges, index):
    return ranges is None or any(a <= index <= b for a, b in ranges)


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def run(binary, args, cwd):
    proc = subprocess.run([binary] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return proc.returncode, proc.stdout, proc.stderr


def image_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head.startswith(b"\x89PNG\r\n\x1a\n"):
        return struct.unpack(">II", head[16:24])
    return struct.unpack("<HH", head[12:16])


def check_document(manifest, input_path):
    expect(isinstance(manifest, dict), "the manifest is not an object")
    expect(manifest.get("tool") == "varnock", "tool: %r" % manifest.get("tool"))
    expect(manifest.get("version") == VERSION, "version: %r" % manifest.get("version"))
    expect(manifest.get("input") == as_text(input_path), "input: %r" % manifest.get("input"))
    document = manifest.get("document")
    for key in ("width", "height", "channels", "depth", "colorMode", "version"):
        expect(type(document.get(key)) is int and document[key] >= 0, "document.%s: %r" % (key, document.get(key)))
    expect(type(document.get("mergedImage")) is bool, "document.mergedImage")
    layers = manifest.get("layers")
    expect(isinstance(layers, list), "layers is not a list")
    for i, layer in enumerate(layers):
        expect(layer.get("index") == i, "layer %d has index %r" % (i, layer.get("index")))
    return layers


def line_rest(layer):
    if layer["status"] == "failed":
        return b"FAILED (", b")\n"
    rest = b'", width:%d, height:%d, x:%d, y:%d' % (layer["width"], layer["height"], layer["left"], layer["top"])
    return b'"', rest + (b", HIDDEN" if layer["hidden"] else b"") + b"\n"


def match_lines(text, layers, errors_printed, options):
    """Walks the printed text along the manifest; returns the name bytes of
    every layer as printed."""
    expect(text.startswith(BANNER), "no banner")
    pos = len(BANNER)
    names = []
    for layer in layers:
        head = b"Layer %d: " % layer["index"]
        start, end = line_rest(layer)
        expect(text.startswith(head + start, pos), "layer %d: the line is not %r...: %r"
               % (layer["index"], head + start, text[pos:pos + 80]))
        pos += len(head + start)
        # The name is at most 32 bytes; the one whose reading gives the
        # manifest's string and that the rest of the line follows.
        for length in range(0, 33):
            name = text[pos:pos + length]
            if b"\0" not in name and as_text(name) == layer["name"] and text.startswith(end, pos + length):
                break
        else:
            raise Failure("layer %d: the line does not match name %r and %r: %r"
                          % (layer["index"], layer["name"], end, text[pos:pos + 80]))
        pos += length + len(end)
        names.append(name)
        if errors_printed and layer["status"] == "error":
            error = b"Error saving layer %d (%s)\n" % (layer["index"], file_name(options, name))
            expect(text.startswith(error, pos), "layer %d: no %r: %r" % (layer["index"], error, text[pos:pos + 80]))
            pos += len(error)
    expect(pos == len(text), "printed after the last layer: %r" % text[pos:pos + 200])
    return names


def check_statuses(layers, names, options, prefix, only, listing):
    """Each status and path as the rectangle, the selection and the naming
    rules give them."""
    for layer, name in zip(layers, names):
        index, status = layer["index"], layer["status"]
        for key in ("left", "top", "width", "height"):
            expect(type(layer[key]) is int, "layer %d: %s" % (index, key))
        expect(type(layer["hidden"]) is bool, "layer %d: hidden" % index)
        opacity, blend = layer["opacity"], layer["blendMode"]
        expect(opacity is None or (type(opacity) is int and 0 <= opacity <= 255), "layer %d: opacity" % index)
        expect(blend is None or (isinstance(blend, str) and len(blend) == 4), "layer %d: blendMode" % index)
        # "visible" with -visible or -full only: never for a hidden layer,
        # and where the groups are told (-full), for every layer that is not
        # hidden and whose innermost group is visible.
        shows = "-visible" in options or "-full" in options
        expect(("visible" in layer) == shows,
               "layer %d: visible %s" % (index, "missing" if shows else "without -visible or -full"))
        if shows:
            expect(type(layer["visible"]) is bool, "layer %d: visible" % index)
            expect(not (layer["visible"] and layer["hidden"]), "layer %d: hidden and visible" % index)
            if "parent" in layer:
                parent = layer["parent"]
                expect(layer["visible"] == (not layer["hidden"] and (parent is None or layers[parent]["visible"])),
                       "layer %d: visible %r under group %r" % (index, layer["visible"], parent))
        # Only a file that was not written has a reason, and always one.
        expect(("reason" in layer) == (status == "error"), "layer %d: %s, reason %r" % (
            index, status, layer.get("reason")))
        expect(status != "error" or (isinstance(layer["reason"], str) and layer["reason"] != ""),
               "layer %d: error without a reason" % index)
        path = output_path(options, prefix, index, layer["left"], layer["top"], name)
        if status == "failed":
            expect(layer["file"] is None, "layer %d: failed with a file" % index)
            continue
        if layer["width"] <= 0 or layer["height"] <= 0:
            expect(status == "empty" and layer["file"] is None, "layer %d: %s, not empty" % (index, status))
            continue
        if not selected(only, index) or ("-visible" in options and not layer["visible"]):
            wanted = ("skipped",)
        elif listing:
            wanted = ("listed",)
        else:
            wanted = ("written", "error")
        expect(status in wanted, "layer %d: %s, not %s" % (index, status, " or ".join(wanted)))
        expect(layer["file"] == (None if path is None else as_text(path)),
               "layer %d: file %r, not %r" % (index, layer["file"], path))
        expect(status != "written" or path is not None, "layer %d: written without a path" % index)


def files_under(directory):
    found = set()
    for root, _, files in os.walk(directory):
        for f in files:
            found.add(os.path.join(root, f))
    return found


def check_file(binary, psd, options, prefix, only):
    options = options.split()
    only_args = ["-only", only] if only is not None else []
    ranges = parse_only(only)
    psd_bytes = os.fsencode(os.path.abspath(psd))
    with tempfile.TemporaryDirectory(prefix="varnock-manifest-") as work:
        os.mkdir(os.path.join(work, "out"))
        os.mkdir(os.path.join(work, "listed"))
        prefix_bytes = os.fsencode(prefix)
        real = None
        status, out, err = run(binary, options + only_args + ["-json", "m.json", psd_bytes, prefix_bytes], work)
        manifest_file = os.path.join(work, "m.json")
        if status == 1 and out == BANNER + b"Error loading " + psd_bytes + b"\n":
            expect(not os.path.exists(manifest_file), "a manifest for an input that did not load")
        elif b"libpng ERROR" in err:
            expect(status == 1 and not os.path.exists(manifest_file), "a manifest after a libpng error")
        else:
            expect(status == 0, "status %d, stderr %r" % (status, err[:300]))
            expect(all(line.startswith(b"libpng warning: ") for line in err.splitlines()), "stderr: %r" % err)
            with open(manifest_file, "rb") as f:
                manifest = json.loads(f.read().decode("utf-8"))
            layers = check_document(manifest, psd_bytes)
            names = match_lines(out, layers, errors_printed=True, options=options)
            check_statuses(layers, names, options, prefix_bytes, ranges, listing=False)
            # The files: those of the written entries, each holding the
            # last layer that wrote it.
            last = {}
            for layer, name in zip(layers, names):
                if layer["status"] == "written":
                    path = output_path(options, prefix_bytes, layer["index"], layer["left"], layer["top"], name)
                    last[os.path.normpath(os.path.join(os.fsencode(work), path))] = layer
            made = {os.path.normpath(os.fsencode(p)) for p in files_under(work) - {manifest_file}}
            expect(made == set(last), "files made %s, manifest says %s"
                   % (sorted(made - set(last))[:5], sorted(set(last) - made)[:5]))
            for path, layer in last.items():
                expect(image_size(path) == (layer["width"], layer["height"]),
                       "%s: not %dx%d" % (path, layer["width"], layer["height"]))
            real = (out, manifest, names)

        status, out, err = run(binary, ["-list"] + options + only_args + ["-json", "-", psd_bytes, b"listed/"], work)
        if real is None and status == 1 and err == BANNER + b"Error loading " + psd_bytes + b"\n":
            expect(out == b"", "-list: printed %r for an input that did not load" % out[:200])
            return
        expect(status == 0, "-list: status %d, stderr %r" % (status, err[:300]))
        expect(os.listdir(os.path.join(work, "listed")) == [], "-list wrote files")
        listed = json.loads(out.decode("utf-8"))
        layers = check_document(listed, psd_bytes)
        names = match_lines(err, layers, errors_printed=False, options=options)
        check_statuses(layers, names, options, b"listed/", ranges, listing=True)
        if real is not None:
            real_out, manifest, real_names = real
            kept = b"".join(line for line in real_out.splitlines(keepends=True)
                            if not line.startswith(b"Error saving layer "))
            expect(err == kept, "-list printed other lines than the run")
            expect(names == real_names, "-list printed other names")
            expect(len(listed["layers"]) == len(manifest["layers"]), "-list: another layer count")
            for a, b in zip(listed["layers"], manifest["layers"]):
                same = {k: v for k, v in a.items() if k not in ("status", "file", "reason")}
                expect(same == {k: v for k, v in b.items() if k not in ("status", "file", "reason")},
                       "-list: layer %d differs" % a["index"])
                expect(a["status"] == ("listed" if b["status"] in ("written", "error") else b["status"]),
                       "-list: layer %d is %s, the run's %s" % (a["index"], a["status"], b["status"]))
            expect(listed["document"] == manifest["document"], "-list: another document part")


def psd_files(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, dirs, files in os.walk(path):
                dirs.sort()
                for f in sorted(files):
                    if f.lower().endswith((".psd", ".psb")):
                        yield os.path.join(root, f)
        else:
            yield path


def check_complete(path, count):
    with open(path, "rb") as f:
        manifest = json.loads(f.read().decode("utf-8"))
    layers = manifest["layers"]
    expect(len(layers) == count, "%d layers, not %d" % (len(layers), count))
    expect([layer["index"] for layer in layers] == list(range(count)), "indices out of order")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--varnock")
    parser.add_argument("--options", default="")
    parser.add_argument("--prefix", default="out/")
    parser.add_argument("--only")
    parser.add_argument("--complete", nargs=2, metavar=("MANIFEST", "LAYERS"))
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    if args.complete:
        try:
            check_complete(args.complete[0], int(args.complete[1]))
        except (Failure, ValueError, KeyError, TypeError) as e:
            print("%s: %s" % (args.complete[0], e))
            return 1
        return 0
    missing = [p for p in args.paths if not os.path.exists(p)]
    if missing:
        print("skipped: %s absent, so its files are not checked" % ", ".join(missing))
        return SKIP_STATUS
    failures = 0
    checked = 0
    for psd in psd_files(args.paths):
        checked += 1
        try:
            check_file(os.path.abspath(args.varnock), psd, args.options, args.prefix, args.only)
        except (Failure, ValueError, KeyError, TypeError, AttributeError) as e:
            failures += 1
            print("FAIL %s: %s: %s" % (psd, type(e).__name__, e))
    print("%d files, %d failed" % (checked, failures))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
