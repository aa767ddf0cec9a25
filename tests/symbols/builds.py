"""The Windows builds' programs, symbol files and tables of error sites."""

import os
import pathlib
import subprocess
import sys

SOURCE_DIR = pathlib.Path(os.environ.get("VERLINE_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
SCRIPTS = SOURCE_DIR / "scripts"
sys.path.insert(0, str(SCRIPTS))

import error_sites  # noqa: E402

BUILDS = ("win32", "win64")


def folder(build):
    return SOURCE_DIR / "build" / build


def script(name, *arguments):
    """Runs one of the scripts as a user would."""
    return subprocess.run([sys.executable, str(SCRIPTS / name), *map(str, arguments)],
                          capture_output=True, text=True, timeout=120)
