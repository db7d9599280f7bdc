#!/usr/bin/python3
"""Splits many PSD and PSB files at once, one task per file, on a Dask cluster or on threads.

    dask_split.py art/                                  # every .psd/.psb under art, on a local cluster
    dask_split.py --workers 8 --jsonl layers.jsonl art/ more.psd
    dask_split.py --scheduler tcp://10.0.0.5:8786 /shared/art/
    dask_split.py https://example.com/art/poster.psd s3://bucket/cover.psb   # read through fsspec
    dask_split.py --executor threads art/               # one machine, no Dask

Each file's layers go to a folder of its own, OUT/<the file's path under the folder given>/ (for a file or URL
named by itself, its path without the scheme), and every layer's manifest entry becomes a row of one table.
Where two inputs would share a folder (a/x.psd and b/x.psd under the folders a/ and b/), the later one's is
<name>-2 (then -3, ...); its rows' output column names the files there, and the run says which file went where.
A file that cannot be read gives a row with status "not split" and its error; the others go on, and the run then
exits with status 1, naming each such file. With --strict (varnock's -strict) a file with a layer FAILED or not
written is not split either: its layers' rows stay, and a "not split" row says why.
On a real cluster the workers need varnock installed and OUT on a file system they share.
"""

import argparse
import concurrent.futures
import os
import sys
import urllib.parse

import pandas
import varnock

try:
    import fsspec
except ImportError:
    fsspec = None


def is_url(source):
    return "://" in source


def relative_name(source):
    """Where a file named by itself goes under the output folder: its path (for a URL, the host and path)
    without the parts that would lead out of it."""
    if is_url(source):
        url = urllib.parse.urlsplit(source)
        source = url.netloc + urllib.parse.unquote(url.path)
    parts = [part for part in source.split("/") if part not in ("", ".", "..")]
    return os.path.join(*parts) if parts else "input"


def distinct_folders(sources):
    """The (source, relative name) pairs with each name made a folder of its own: a name that an earlier source
    has is given "-2" (or "-3", ...) after it, never one that another source has as its own. Returns the pairs
    and, for each renamed one, (source, its folder, the folder it would have had, the source that has that)."""
    claimed = {relative for _, relative in sources}
    owner = {}
    distinct, renamed = [], []
    for source, relative in sources:
        name, count = relative, 1
        while name in owner or (name != relative and name in claimed):
            count += 1
            name = "%s-%d" % (relative, count)
        owner[name] = source
        distinct.append((source, name))
        if name != relative:
            renamed.append((source, name, relative, owner[relative]))
    return distinct, renamed


def find_sources(inputs):
    """(path or URL, relative name) for each input: every .psd and .psb under a folder, in a stable order,
    and each file or URL as it is. The names may repeat: distinct_folders() tells them apart."""
    sources = []
    for given in inputs:
        if is_url(given) or not os.path.isdir(given):
            sources.append((given if is_url(given) else os.path.abspath(given), relative_name(given)))
            continue
        for folder, subfolders, names in os.walk(given):
            subfolders.sort()
            for name in sorted(names):
                if name.lower().endswith((".psd", ".psb")):
                    path = os.path.join(folder, name)
                    sources.append((os.path.abspath(path), os.path.relpath(path, given)))
    return sources


def manifest_rows(source, manifest):
    """One row per layer: the input, the layer file written (output), the layer's other manifest fields
    and the document's (as document.width and so on)."""
    document = {"document." + key: value for key, value in manifest["document"].items()}
    return [{"file": source, "output": layer["file"], **{key: value for key, value in layer.items() if key != "file"},
             **document} for layer in manifest["layers"]]


def failure_row(source, error):
    return {"file": source, "status": "not split", "error": "%s: %s" % (type(error).__name__, error)}


def split_one(path_or_url, out_root, options, relative=None):
    """Splits one file into out_root/relative/ (relative_name() by default) with varnock.split's keyword
    options; returns its rows."""
    out_dir = os.path.join(out_root, relative or relative_name(path_or_url))
    try:
        source = path_or_url
        if is_url(path_or_url):
            with fsspec.open(path_or_url, "rb") as remote:
                source = remote.read()
        os.makedirs(out_dir, exist_ok=True)
        # The command line's names, and failed layers as rows of their own, not as a raised SplitError.
        options = {"layernum": False, "name_empty": False, "check": False, **options}
        return manifest_rows(path_or_url, varnock.split(source, out_dir + os.sep, **options))
    except varnock.OptionError:
        raise  # the same for every file: end the run
    except (varnock.LayerError, varnock.OutputError) as error:
        if not hasattr(error, "manifest"):
            raise
        # strict: the layers were written as far as they could be
        return manifest_rows(path_or_url, error.manifest) + [failure_row(path_or_url, error)]
    except (varnock.Error, OSError) as error:
        return [failure_row(path_or_url, error)]


def split_one_frame(path_or_url, out_root, options, relative=None):
    """split_one's rows as a DataFrame: the task's result. Dask sends a list that a task returns item by item,
    which for a file of 30,000 layers takes seconds; a frame goes in one piece."""
    return pandas.DataFrame(split_one(path_or_url, out_root, options, relative))


def split_all(submit, sources, out_root, options):
    """Runs a task for each (path or URL, relative name) through submit (a Dask client's or a
    concurrent.futures executor's) and gathers the rows into one table."""
    futures = [submit(split_one_frame, source, out_root, options, relative) for source, relative in sources]
    frames = []
    for (source, _), future in zip(sources, futures):
        try:
            frames.append(future.result())
        except varnock.OptionError:
            raise
        except Exception as error:  # the task itself was lost, e.g. its worker ran out of memory
            frames.append(pandas.DataFrame([failure_row(source, error)]))
    # Integer columns stay integers beside the empty cells of other files' rows.
    return pandas.concat(frames, ignore_index=True).convert_dtypes()


def summary(table):
    files = table["file"].nunique()
    layers = table[table["status"] != "not split"]
    counts = ", ".join("%s %d" % item for item in layers["status"].value_counts().items())
    lines = ["%d files, %d layers (%s)" % (files, len(layers), counts or "none")]
    for row in table[table["status"] == "not split"].itertuples():
        lines.append("not split: %s: %s" % (row.file, row.error))
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0], fromfile_prefix_chars="@",
                                     epilog="@FILE reads more inputs from FILE, one a line.")
    parser.add_argument("inputs", nargs="+", help="folders, PSD/PSB files or URLs")
    parser.add_argument("-o", "--out", default="out", help="output folder (default: out)")
    parser.add_argument("--jsonl", metavar="FILE", help="write the table as JSON lines, one row per layer")
    parser.add_argument("--executor", choices=("dask", "threads"), default="dask")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of the local cluster, or threads (default: one per CPU)")
    parser.add_argument("--render", action="store_true", help="-render: layers as the editor shows them")
    parser.add_argument("--tga", action="store_true", help="-tga: TGA files instead of PNG")
    parser.add_argument("--layernum", action="store_true", help="-layernum: the index before each name")
    parser.add_argument("--level", type=int, choices=range(10), help="-z: the PNG compression level")
    parser.add_argument("--strict", action="store_true",
                        help="-strict: a file with a layer FAILED or not written is not split")
    parser.add_argument("--jobs", type=int, default=1,
                        help="-j: threads per file (default 1: the files are what run side by side)")
    args = parser.parse_args(argv)
    if fsspec is None and any(is_url(given) for given in args.inputs):
        parser.error("reading URLs needs fsspec (python3-fsspec)")

    options = {"render": args.render, "tga": args.tga, "layernum": args.layernum, "level": args.level,
               "jobs": args.jobs, "strict": args.strict}
    sources = find_sources(args.inputs)
    if not sources:
        parser.error("no .psd or .psb file in " + " ".join(args.inputs))
    sources, renamed = distinct_folders(sources)
    out_root = os.path.abspath(args.out)
    if args.executor == "threads":  # varnock releases the GIL while it works
        with concurrent.futures.ThreadPoolExecutor(args.workers) as pool:
            table = split_all(pool.submit, sources, out_root, options)
    else:
        import distributed

        if args.scheduler:
            client = distributed.Client(args.scheduler)
        else:  # a LocalCluster of its own, closed with the client
            client = distributed.Client(n_workers=args.workers, threads_per_worker=1, processes=True)
        with client:
            table = split_all(client.submit, sources, out_root, options)

    if args.jsonl:
        text = table.to_json(orient="records", lines=True, force_ascii=False)
        with open(args.jsonl, "w", encoding="utf-8") as out:
            out.write(text.rstrip("\n") + "\n")  # pandas before 2.0 leaves the last line open
    print(summary(table))
    for source, name, wanted, other in renamed:
        print("%s: into %s (%s is %s's)" % (source, os.path.join(out_root, name), os.path.join(out_root, wanted),
                                           other))
    unsplit = table.loc[table["status"] == "not split", "file"].unique()
    if len(unsplit):
        print("%s: %d of %d files not split: %s" % (os.path.basename(__file__), len(unsplit),
                                                  table["file"].nunique(), " ".join(unsplit)), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
