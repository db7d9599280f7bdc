"""Where the Python tests find the tool, the project's files and the shared corpus.

The module is imported from the build tree (PYTHONPATH=<build>/python, as CTest sets it); the command line it is
compared with is VARNOCK_BINARY, the corpus VARNOCK_CORPUS_DIR or ../shared/corpus beside the source tree.
"""

import os
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
# Without "..": tools that name files by absolute paths must name them alike.
CORPUS = Path(os.path.abspath(os.environ.get("VARNOCK_CORPUS_DIR", SOURCE.parent / "shared" / "corpus")))
BINARY = Path(os.environ.get("VARNOCK_BINARY", SOURCE / "build" / "release" / "app" / "varnock"))
EXAMPLES = SOURCE / "examples"
HOSTILE = SOURCE / "tests" / "corpus"
