"""split()'s defaults, which lose nothing where the command line's would: every layer's index in its file name, "_"
for a layer without a name, the output folder made; and the layers that failed raised as SplitError."""

import pytest

import varnock
from conftest import EXAMPLES
from test_module_tree import tree_psd

# Two layers named "a", one without a name, one whose name makes a hidden file.
SAME_NAMES = tree_psd([{"name": "a", "rect": (0, 0, 2, 2)}, {"name": "a", "rect": (0, 0, 3, 3)},
                       {"name": "", "rect": (0, 0, 2, 2)}, {"name": ".x", "rect": (0, 0, 2, 2)}])


@pytest.mark.parametrize("options, names", [
    ({}, ["0-a.png", "1-a.png", "2-_.png", "3-_x.png"]),
    ({"layernum": False}, ["a.png", "_.png", "_x.png"]),  # the second "a" overwrites the first, as asked
    ({"layernum": False, "name_empty": False}, [".png", "a.png", "_x.png"]),  # the command line's names
])
def test_default_names_keep_every_layer(tmp_path, options, names):
    out = tmp_path / "made" / "for it"
    manifest = varnock.split(SAME_NAMES, str(out) + "/", **options)
    assert sorted(path.name for path in out.iterdir()) == sorted(names)
    assert {entry["file"] for entry in manifest["layers"]} == {str(out / name) for name in names}


def test_a_prefix_makes_its_folder_and_a_list_makes_none(tmp_path):
    varnock.split(SAME_NAMES, str(tmp_path / "out" / "art-"))
    assert sorted(path.name for path in (tmp_path / "out").iterdir())[0] == "art-0-a.png"
    manifest = varnock.split(SAME_NAMES, str(tmp_path / "none") + "/", list=True)
    assert not (tmp_path / "none").exists() and {entry["status"] for entry in manifest["layers"]} == {"listed"}


def test_failed_layers_raise_once_the_others_are_written(tmp_path):
    data = (EXAMPLES / "layers.psd").read_bytes()
    cut = data[:len(data) // 3]
    with pytest.raises(varnock.SplitError) as raised:
        varnock.split(cut, str(tmp_path / "raised") + "/")
    error = raised.value
    assert isinstance(error, varnock.Error)
    statuses = [entry["status"] for entry in error.manifest["layers"]]
    assert "failed" in statuses and "written" in statuses
    assert [entry["index"] for entry in error.failures] == [i for i, s in enumerate(statuses) if s == "failed"]
    assert "%d of %d layers failed" % (len(error.failures), len(statuses)) in str(error)
    written = sorted(path.name for path in (tmp_path / "raised").iterdir())
    assert written == sorted(entry["file"].rsplit("/", 1)[1] for entry in error.manifest["layers"]
                             if entry["status"] == "written")
    returned = varnock.split(cut, str(tmp_path / "returned") + "/", check=False)
    moved = [dict(entry, file=entry["file"] and entry["file"].replace("/raised/", "/returned/"))
             for entry in error.manifest["layers"]]
    assert returned["layers"] == moved
