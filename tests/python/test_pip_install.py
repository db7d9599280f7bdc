"""pip install --no-build-isolation . of a copy of the source builds the wheel (the extension from this build tree)
and installs it into a scratch venv, which imports varnock and splits a file, offline."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import BINARY, EXAMPLES, SOURCE

BUILD = BINARY.parents[1]


def venv_works():
    try:
        import ensurepip  # noqa: F401 - Debian's python3-venv
        import setuptools  # noqa: F401
        import pip  # noqa: F401
    except ImportError:
        return False
    return (SOURCE / "pyproject.toml").exists() and (BUILD / "CMakeCache.txt").exists()


@pytest.mark.skipif(bool(os.environ.get("VARNOCK_SANITIZED")),
                    reason="a sanitizer build: the wheel is built and tried by the release build's tests")
@pytest.mark.skipif(not venv_works(), reason="no pip, setuptools or venv (python3-pip, python3-setuptools, "
                                              "python3-venv), or no build tree: the wheel is not built")
def test_pip_installs_the_package_into_a_venv(tmp_path):
    # A copy, so that the build leaves nothing in the source tree.
    source = tmp_path / "source"
    unbuilt = shutil.ignore_patterns("build*", ".git", "__pycache__", "*.egg-info", ".mypy_cache")
    shutil.copytree(SOURCE, source, ignore=unbuilt)
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=300)
    python = str(venv / "bin" / "python")
    clean = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    clean.update(VARNOCK_CMAKE_BUILD_DIR=str(BUILD), PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    built = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "."], cwd=source,
                           env=clean, capture_output=True, text=True, timeout=1200)
    assert built.returncode == 0, built.stdout + built.stderr
    script = ("import sys, varnock; assert varnock.__file__.startswith(sys.argv[1]), varnock.__file__; "
              "print(len(varnock.split(sys.argv[2], sys.argv[3] + '/')['layers']))")
    run = subprocess.run([python, "-c", script, str(venv), str(EXAMPLES / "sample.psd"), str(tmp_path / "out")],
                         env=clean, cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert len(list((tmp_path / "out").glob("*.png"))) == int(run.stdout) == 4
