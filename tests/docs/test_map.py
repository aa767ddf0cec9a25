"""The map, docs/architecture.md, against the tree: every file and folder it
names in backticks exists, and it leaves out no file of the run-time
(src/runtime/) and, with scripts/README.md, no script (scripts/).

A name in backticks is a path when it holds a "/" or ends in a file
extension of the tree's own kinds; names of the build's outputs (build/...)
and Windows names (kernel32.dll, x64\\verline.exe) are not. A path with a
"/" is read from the root of the tree, or from a folder that its table row
names first (`programs/` in the row of `tests/e2e/`); a bare file name from
a folder that its row names, or from one of the folders whose files the
map names bare (FOLDERS_OF_BARE_NAMES). `state.{h,cpp}` names state.h and
state.cpp."""

import os
import pathlib
import re
import unittest

SOURCE_DIR = pathlib.Path(os.environ.get("VERLINE_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
MAP = SOURCE_DIR / "docs" / "architecture.md"
SCRIPTS_README = SOURCE_DIR / "scripts" / "README.md"
EXTENSIONS = (".cpp", ".h", ".cmake", ".py", ".sh", ".ld", ".md", ".json", ".txt", ".iss",
              ".nsi", ".nsh", ".bat", ".ps1", ".reg", ".png")
FOLDERS_OF_BARE_NAMES = ["", "src", "src/runtime", "cmake", "scripts", "docs", "tests/cases"]
CODE = re.compile(r"`([^`\n]+)`")


def expanded(name):
    """The names that `name` stands for: `a.{h,cpp}` is a.h and a.cpp."""
    match = re.fullmatch(r"(.*)\{([^}]*)\}(.*)", name)
    if not match:
        return [name]
    head, choices, tail = match.groups()
    return [head + choice + tail for choice in choices.split(",")]


def is_path(name):
    if " " in name or "\\" in name or name.startswith("build/"):
        return False
    return "/" in name or name.endswith(EXTENSIONS)


def named_paths(text):
    """(the line it stands on, the path, the folders its line names) for
    each path in backticks."""
    found = []
    for line in text.splitlines():
        names = [name for code in CODE.findall(line) for name in expanded(code)
                 if is_path(name)]
        folders = []
        for name in names:
            if name.endswith("/"):
                base = next((folder for folder in ["", *folders]
                             if (SOURCE_DIR / folder / name).is_dir()), "")
                folders.append(str(pathlib.PurePosixPath(base, name)))
        found += [(line, name, folders) for name in names]
    return found


def resolved(name, folders):
    """Where the path lies in the tree, or None."""
    bases = folders if "/" in name.rstrip("/") else [*folders, *FOLDERS_OF_BARE_NAMES]
    for base in ["", *bases]:
        path = SOURCE_DIR / base / name
        if path.is_dir() if name.endswith("/") else path.is_file():
            return path
    return None


class MapTest(unittest.TestCase):
    def setUp(self):
        self.text = MAP.read_text(encoding="utf-8")
        self.paths = named_paths(self.text)

    def test_every_path_the_map_names_exists(self):
        self.assertGreater(len(self.paths), 50, "the map's paths were read")
        for line, name, folders in self.paths:
            with self.subTest(name=name):
                self.assertIsNotNone(resolved(name, folders), f"no {name} in the tree: {line}")

    def test_every_file_of_the_run_time_is_on_the_map(self):
        named = {resolved(name, folders) for _, name, folders in self.paths}
        files = sorted(path for path in (SOURCE_DIR / "src" / "runtime").iterdir()
                       if path.is_file())
        self.assertTrue(files)
        for path in files:
            with self.subTest(file=path.name):
                self.assertTrue(path in named,
                                f"docs/architecture.md does not name src/runtime/{path.name}")

    def test_every_script_is_on_the_map_or_in_the_scripts_readme(self):
        named = {resolved(name, folders) for _, name, folders in self.paths}
        named |= {SOURCE_DIR / "scripts" / name
                  for code in CODE.findall(SCRIPTS_README.read_text(encoding="utf-8"))
                  for name in expanded(code)}
        scripts = sorted(path for path in (SOURCE_DIR / "scripts").iterdir()
                         if path.is_file() and path.name != "README.md")
        self.assertTrue(scripts)
        for path in scripts:
            with self.subTest(script=path.name):
                self.assertTrue(path in named, f"neither docs/architecture.md nor "
                                               f"scripts/README.md names scripts/{path.name}")


if __name__ == "__main__":
    unittest.main()
