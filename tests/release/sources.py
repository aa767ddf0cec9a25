"""The source tree under test, and what the release is made from."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import error_sites
import markdown_pages
import release
import release_readme
import time_limits

SOURCE_DIR = pathlib.Path(os.environ.get("VERLINE_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))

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


def tracked_files(source_dir):
    """The paths, relative to the tree, of the files that git tracks in it,
    as they stand in the working tree: a tracked file deleted there is left
    out."""
    listed = subprocess.run(["git", "-C", str(source_dir), "ls-files", "-z", "--cached"],
                            capture_output=True, check=True).stdout
    names = sorted(set(os.fsdecode(name) for name in listed.split(b"\0") if name))
    return [name for name in names if os.path.lexists(pathlib.Path(source_dir) / name)]


def copy_sources(destination, source_dir=SOURCE_DIR, extra=()):
    """The files of the source tree that git tracks, and the `extra` paths
    (relative to the tree) that a test names, copied into `destination`.
    Nothing else of the checkout comes along: neither its builds nor a Wine
    prefix or any other untracked file kept in it. A symbolic link is copied
    as a link, never followed; a file reached through a linked folder is
    refused, since it lies outside the tree."""
    source_dir = pathlib.Path(source_dir)
    real_root = source_dir.resolve()
    for name in [*tracked_files(source_dir), *extra]:
        source = source_dir / name
        if source.parent.resolve() != real_root / pathlib.PurePath(name).parent:
            raise ValueError(f"{source}: its folder is a link that leads out of the tree")
        target = pathlib.Path(destination) / name
        target.parent.mkdir(parents=True, exist_ok=True)
        if source.is_symlink():
            os.symlink(os.readlink(source), target)
        elif source.is_file():
            shutil.copy2(source, target)
        else:
            raise ValueError(f"{source}: neither a file nor a link")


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
    return time_limits.run([sys.executable, str(SOURCE_DIR / "scripts" / name),
                            *map(str, arguments)], time_limits.QUICK, capture_output=True,
                           text=True)
