"""The varnock package with its extension built by the project's CMake, for pip (see pyproject.toml).

The extension is the _varnock target of a build tree of its own under build/pip, configured without the tests;
VARNOCK_CMAKE_BUILD_DIR names an existing build tree to take it from instead (built there, not configured anew).
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    found = re.search(r"project\(varnock VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    if found is None:
        raise RuntimeError("no version in CMakeLists.txt")
    return found.group(1)


class CMakeBuild(build_ext):
    """Builds the extension with CMake and copies it where setuptools packs it."""

    def build_extension(self, ext: Extension) -> None:
        given = os.environ.get("VARNOCK_CMAKE_BUILD_DIR")
        tree = Path(given) if given else ROOT / "build" / "pip" / "cmake"
        if not given:
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
                            "-DVARNOCK_BUILD_TESTS=OFF", "-DPython3_EXECUTABLE=" + sys.executable], check=True)
        jobs = str(os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or self.parallel or os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(tree), "--target", "_varnock", "-j", jobs], check=True)
        built = sorted((tree / "python" / "varnock").glob("_varnock*.so"))
        if not built:
            raise RuntimeError("CMake built no _varnock module in %s" % tree)
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    packages=["varnock"],
    package_dir={"varnock": "python/varnock"},
    package_data={"varnock": ["py.typed", "_varnock.pyi"]},
    ext_modules=[Extension("varnock._varnock", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
    zip_safe=False,
)
