"""The source tree under test, and what the release is made from."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

SOURCE_DIR = pathlib.Path(os.environ.get("VERLINE_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "scripts"))

import error_sites  # noqa: E402
import markdown_pages  # noqa: E402
import release  # noqa: E402
import release_readme  # noqa: E402

# The modules of scripts/ that the tests take from here, with the path set
# above.
__all__ = ["error_sites", "markdown_pages", "release", "release_readme"]

RECIPES = SOURCE_DIR / "recipes"
# Each program in the release archive and the build that makes it.
PROGRAMS = {"verline.exe": "win32", "x64/verline.exe": "win64"}
# The Windows builds, each with its program's symbol file and table of
# error sites beside the program.
BUILDS = tuple(PROGRAMS.values())


def project_version(source_dir=SOURCE_DIR):
    """The version in the CMake project's declaration, the one place it is set."""
    text = (source_dir / "CMakeLists.txt").read_text()
    (version,) = re.findall(r"^project\(verline VERSION (\S+)", text, re.MULTILINE)
    return version


def copy_sources(destination):
    """The source tree without its builds and its repository."""
    shutil.copytree(SOURCE_DIR, destination,
                    ignore=lambda folder, names: [n for n in names if
                                                  folder == str(SOURCE_DIR) and
                                                  n in ("build", ".git")])


def recipe_files():
    """{path relative to the source tree: text} for every file in recipes/."""
    return {path.relative_to(SOURCE_DIR).as_posix(): path.read_text(encoding="ascii")
            for path in sorted(RECIPES.iterdir())}


def pages(source_dir=SOURCE_DIR):
    """The documentation's pages, read."""
    return [markdown_pages.Page.read(source_dir, path)
            for path in markdown_pages.page_paths(source_dir)]


def page_text(path, source_dir=SOURCE_DIR):
    return (source_dir / path).read_text(encoding="utf-8")


def console_blocks(text):
    """The blocks of commands for the build machine in a page's text, each as
    a list of (command, the lines of output it promises)."""
    blocks = []
    for block in re.findall(r"^```console\n(.*?)^```$", text, re.MULTILINE | re.DOTALL):
        commands = []
        for line in block.splitlines():
            if line.startswith("$ "):
                commands.append((line[2:], []))
            else:
                commands[-1][1].append(line)
        blocks.append(commands)
    return blocks


def output_promised(promised, output):
    """Whether a command's output is what its block promises: the same lines,
    where a line `...` stands for any number of lines."""
    pattern = "".join(r"(?:.*\n)*" if line == "..." else re.escape(line) + "\n"
                      for line in promised)
    return re.fullmatch(pattern, output) is not None


def error_site_tables():
    """Each program's name in the archive and the rows of its build's table
    of error sites, as release.sh gives them to the release."""
    return [(name, error_sites.read_table(build_folder(build) / "verline.sites.tsv"))
            for name, build in PROGRAMS.items()]


def build_folder(build):
    return SOURCE_DIR / "build" / build


def error_site(build, check):
    """The row of a build's table of error sites for one check."""
    (row,) = [row for row in error_sites.read_table(build_folder(build) / "verline.sites.tsv")
              if row["check"] == check]
    return row


def script(name, *arguments):
    """Runs one of the scripts as a user would."""
    return subprocess.run([sys.executable, str(SOURCE_DIR / "scripts" / name),
                           *map(str, arguments)], capture_output=True, text=True, timeout=120)
