"""examples/dask_split.py against the command line: for every file it splits, the table's rows must give back
the manifest that `varnock -full -json` writes for that file, and its folder must hold the same files, byte for
byte. On a local Dask cluster over the shared corpus, and on threads over the examples.

Run with PYTHONPATH=<build>/python (conftest.py says where the command line and the corpus are). In a sanitizer
build the cluster test does not run: its worker processes would each carry the sanitizers, over files of
gigabytes; the bad-input corpus runs there instead (test_module_hostile.py).
"""

import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "examples"))
import dask_split  # noqa: E402

from conftest import BINARY, CORPUS as CORPUS_ROOT  # noqa: E402

CORPUS = CORPUS_ROOT / "files"
SANITIZED = os.environ.get("VARNOCK_SANITIZED") == "1"


@pytest.fixture(scope="module", autouse=True)
def binary():
    if not BINARY.is_file():
        pytest.skip("no varnock binary at %s (build it, or set VARNOCK_BINARY)" % BINARY)


def run_script(tmp_path, args, status=0):
    """Runs dask_split's main and returns the output folder and the JSON lines it wrote, grouped by file. Its
    status is 1 where any file was not split."""
    out, jsonl = tmp_path / "out", tmp_path / "layers.jsonl"
    assert dask_split.main(["-o", str(out), "--jsonl", str(jsonl)] + args) == status
    rows = {}
    for line in jsonl.read_text(encoding="utf-8").splitlines():
        row = json.loads(line)
        rows.setdefault(row["file"], []).append(row)
    return out, rows


def without_nulls(fields):
    """The table has a column for every field that any file's manifest has, which is an empty cell where a
    layer has no such field: a field that is null and one that is absent are the same in it."""
    return {key: value for key, value in fields.items() if value is not None}


def manifest_from_rows(rows):
    """The document and layers of a manifest, taken back out of a file's rows."""
    document = {key[len("document."):]: value for key, value in rows[0].items() if key.startswith("document.")}
    layers = []
    for row in rows:
        layer = {key: value for key, value in row.items()
                 if key not in ("file", "output", "error") and not key.startswith("document.")}
        layer["file"] = row["output"]
        assert row.get("error") is None
        layers.append(without_nulls(layer))
    return {"document": without_nulls(document), "layers": layers}


def files_under(folder):
    return {path.relative_to(folder): path.read_bytes() for path in folder.rglob("*") if path.is_file()}


def check_against_command_line(tmp_path, out, rows, inputs, flags):
    """For each (source as the table names it, local path, relative name): runs the command line with flags
    and compares its manifest and files with the script's rows and folder."""
    cli_root = tmp_path / "cli"

    def run_cli(item):
        source, path, relative = item
        cli_out, manifest = cli_root / "out" / relative, cli_root / "manifests" / (relative + ".json")
        cli_out.mkdir(parents=True)
        manifest.parent.mkdir(parents=True, exist_ok=True)
        run = subprocess.run([str(BINARY), "-full", *flags, "-json", str(manifest), path, "%s/" % cli_out],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return source, relative, cli_out, manifest, run

    assert set(rows) == {source for source, _, _ in inputs}
    with ThreadPoolExecutor(2) as pool:
        for source, relative, cli_out, manifest, run in pool.map(run_cli, inputs):
            mine = rows[source]
            if run.returncode == 1 and not manifest.exists():  # the command line could not load it
                assert [(row["status"], row["error"]) for row in mine] == [
                    ("not split", "OpenError: " + run.stdout.decode().splitlines()[-1])], source
            else:
                expected = json.loads(manifest.read_text(encoding="utf-8"))
                for layer in expected["layers"]:
                    if layer["file"] is not None:
                        layer["file"] = str(out / relative / os.path.relpath(layer["file"], cli_out))
                expected = {"document": without_nulls(expected["document"]),
                            "layers": [without_nulls(layer) for layer in expected["layers"]]}
                assert manifest_from_rows(mine) == expected, source
            assert files_under(out / relative) == files_under(cli_out), source


def test_corpus_on_a_local_cluster(tmp_path):
    """Every file of the corpus on two worker processes: the same manifests and files as the command line, and
    a "not split" row for each file the command line cannot load."""
    distributed = pytest.importorskip("distributed")
    if not CORPUS.is_dir():
        pytest.skip("the shared corpus is absent: no %s" % CORPUS)
    if SANITIZED:
        pytest.skip("a sanitizer build: the release build runs the cluster over the corpus")
    inputs = [(str(path), str(path), str(path.relative_to(CORPUS)))
              for path in sorted(CORPUS.rglob("*")) if path.suffix.lower() in (".psd", ".psb")]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        out, rows = run_script(tmp_path, ["--scheduler", cluster.scheduler_address, str(CORPUS)], status=1)
    assert any(row["status"] == "not split" for file_rows in rows.values() for row in file_rows)
    check_against_command_line(tmp_path, out, rows, inputs, [])


EXAMPLES = [ROOT / "examples" / "sample.psd", ROOT / "examples" / "layers.psd"]


@pytest.mark.parametrize("options, flags", [
    ([], []),
    (["--layernum", "--tga"], ["-layernum", "-tga"]),
    (["--render", "--level", "1"], ["-render", "-z", "1"]),
])
def test_threads(tmp_path, options, flags):
    """--executor threads over files, a file:// URL (read through fsspec) and inputs that cannot be split: the
    options reach every file as the command line's flags, and a bad input is a row, not a failed run."""
    pytest.importorskip("fsspec")
    junk = tmp_path / "junk.psd"
    junk.write_bytes(b"8BPS" + bytes(20))
    missing = tmp_path / "missing.psd"
    copy = tmp_path / "remote" / EXAMPLES[0].name
    copy.parent.mkdir()
    copy.write_bytes(EXAMPLES[0].read_bytes())
    url = "file://" + str(copy)
    sources = [str(path) for path in EXAMPLES] + [url, str(junk), str(missing)]
    out, rows = run_script(tmp_path, ["--executor", "threads", "--workers", "2"] + options + sources, status=1)
    inputs = [(source, source[len("file://"):] if source == url else source, dask_split.relative_name(source))
              for source in sources]
    assert [row["status"] for row in rows[str(missing)]] == ["not split"]
    check_against_command_line(tmp_path, out, rows, inputs, flags)


def test_status_names_the_files_not_split(tmp_path, capsys):
    """Status 1 and the files that were not split on standard error: one that cannot be read always, and with
    --strict one with layers FAILED too, whose layers' rows stay beside the row that says why."""
    half = tmp_path / "half.psd"
    half.write_bytes(EXAMPLES[0].read_bytes()[:EXAMPLES[0].stat().st_size // 2])
    junk = tmp_path / "junk.psd"
    junk.write_bytes(b"8BPX")
    whole = [str(EXAMPLES[0]), str(half)]
    split = ["written", "written", "failed", "failed"]
    cases = [
        ([], whole, 0, "", split),
        ([], whole + [str(junk)], 1, "dask_split.py: 1 of 3 files not split: %s\n" % junk, split),
        (["--strict"], whole, 1, "dask_split.py: 1 of 2 files not split: %s\n" % half, split + ["not split"]),
    ]
    for number, (options, sources, status, err, half_rows) in enumerate(cases):
        folder = tmp_path / str(number)
        folder.mkdir()
        _, rows = run_script(folder, ["--executor", "threads", "--workers", "2"] + options + sources, status)
        assert capsys.readouterr().err == err
        assert [row["status"] for row in rows[str(half)]] == half_rows
        assert [row["status"] for row in rows[str(EXAMPLES[0])]] == ["written"] * 4


def test_inputs_of_the_same_name_get_a_folder_each(tmp_path, capsys, monkeypatch):
    """a/x.psd and b/x.psd, found under the folders a and b, would both go to OUT/x.psd; b's goes to x.psd-3, as
    x.psd-2 is the folder of the file given by that name. Each folder holds its own file's layers, the rows name
    them there, and the run says which file went where."""
    monkeypatch.chdir(tmp_path)
    for path, example in (("a/x.psd", EXAMPLES[1]), ("b/x.psd", EXAMPLES[0]), ("x.psd-2", EXAMPLES[0])):
        (tmp_path / path).parent.mkdir(exist_ok=True)
        (tmp_path / path).write_bytes(example.read_bytes())
    out, rows = run_script(tmp_path, ["--executor", "threads", "--workers", "2", "a", "b", "x.psd-2"])
    inputs = [(str(tmp_path / path), str(tmp_path / path), folder)
              for path, folder in (("a/x.psd", "x.psd"), ("b/x.psd", "x.psd-3"), ("x.psd-2", "x.psd-2"))]
    check_against_command_line(tmp_path, out, rows, inputs, [])
    assert capsys.readouterr().out.splitlines()[-1] == "%s: into %s (%s is %s's)" % (
        tmp_path / "b" / "x.psd", out / "x.psd-3", out / "x.psd", tmp_path / "a" / "x.psd")
