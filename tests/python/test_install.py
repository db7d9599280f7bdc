"""cmake --install puts the package where Debian's python3 reads it: /usr/local/lib/python3.X/dist-packages under
/usr/local (and under any other prefix the same relative place), lib/python3/dist-packages under /usr, the
package's place; the installed package imports and splits."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import BINARY, EXAMPLES

BUILD = BINARY.parents[1]
VERSION_DIR = "lib/python%d.%d/dist-packages" % sys.version_info[:2]

pytestmark = pytest.mark.skipif(shutil.which("cmake") is None or not (BUILD / "cmake_install.cmake").exists(),
                                reason="no cmake or no build tree at %s: the install is not tried" % BUILD)


def install(prefix, destdir):
    environment = dict(os.environ, DESTDIR=str(destdir))
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", prefix, "--component", "python"], check=True,
                   capture_output=True, env=environment, timeout=120)
    return destdir / prefix.lstrip("/")


@pytest.mark.parametrize("prefix, place", [("/usr/local", VERSION_DIR), ("/usr", "lib/python3/dist-packages"),
                                           ("/opt/scratch", VERSION_DIR)])
def test_the_package_goes_where_debians_python_reads_it(tmp_path, prefix, place):
    root = install(prefix, tmp_path / "root")
    installed = sorted(path.name for path in (root / place / "varnock").iterdir())
    assert installed[0] == "__init__.py" and "py.typed" in installed and "_varnock.pyi" in installed
    assert any(name.startswith("_varnock.") and name.endswith(".so") for name in installed)
    if prefix != "/opt/scratch":
        # The interpreter's own path, without the tests' PYTHONPATH.
        clean = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
        run = subprocess.run([sys.executable, "-c", "import sys; print('\\n'.join(sys.path))"], env=clean,
                             capture_output=True, text=True, check=True)
        assert os.path.join(prefix, place) in run.stdout.splitlines(), run.stdout


def test_the_installed_package_imports_and_splits(tmp_path):
    root = install("/usr/local", tmp_path / "root")
    place = root / VERSION_DIR
    clean = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    script = ("import site, sys; site.addsitedir(sys.argv[1]); import varnock; "
              "assert varnock.__file__.startswith(sys.argv[1]), varnock.__file__; "
              "m = varnock.split(sys.argv[2], sys.argv[3] + '/'); print(len(m['layers']))")
    arguments = [str(place), str(EXAMPLES / "sample.psd"), str(tmp_path / "out")]
    run = subprocess.run([sys.executable, "-c", script, *arguments], env=clean, cwd=tmp_path, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert len(list((tmp_path / "out").glob("*.png"))) == int(run.stdout) == 4
