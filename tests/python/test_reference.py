"""docs/python-reference.md is what the package's docstrings say now, and every public name has one."""

import subprocess
import sys

from conftest import SOURCE


def test_the_reference_page_is_current_and_warns_of_nothing():
    run = subprocess.run([sys.executable, str(SOURCE / "scripts" / "python-reference"), "--check"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0 and run.stderr == "", run.stderr
