"""Exact command lines, through the real Windows path: the test-only
launcher starts the program with CreateProcessA and a command line given
byte for byte, and the name that reaches CreateFileA is read from the relay
trace."""

import json
import os
import unittest
from dataclasses import dataclass, field

import io_checks
import suite_folders
import wine_routes
import wine_runs
import wine_versions

# The table of command lines that every harness reads (tests/cases/README.md).
TABLE = suite_folders.SOURCE_DIR / "tests" / "cases" / "command_lines.json"
TOKEN_SPACE = 256  # the most that one argument may hold


@dataclass
class CommandLine:
    what: str
    command_line: bytes
    name: "bytes | None"  # argument 1 as CreateFileA must see it; None: no argument
    creates: bool = False  # the name makes a file in the case's folder
    error: "int | None" = None  # where it makes none, the system's code, if the row says
    folders_before: list = field(default_factory=list)


def text(value):
    """A text of the table: a string, or a list of parts, each a string or
    [string, times]; each character U+0001 to U+00FF is the byte of its
    number."""
    if isinstance(value, str):
        return value.encode("latin-1")
    return b"".join(text(part) if isinstance(part, str) else text(part[0]) * part[1]
                    for part in value)


def folders_on_the_way(name):
    """Every folder on a relative name's path, made before the run so that
    only its last part is created."""
    parts = name.split(b"\\")[:-1]
    return ["/".join(os.fsdecode(p) for p in parts[:i + 1]) for i in range(len(parts))]


def table_rows():
    """The rows that this harness runs: each that is not said to be beyond it."""
    rows = []
    for row in json.loads(TABLE.read_text(encoding="utf-8"))["rows"]:
        if "e2e" in row.get("not_in", {}):
            continue
        name = text(row["argument1"]) if row["count"] > 0 else None
        rows.append(CommandLine(row["what"], text(row["line"]), name,
                                creates="no_file" not in row, error=row.get("error"),
                                folders_before=folders_on_the_way(name) if name else []))
    return rows


ROWS = table_rows()
COMMAND_LINES = [row for row in ROWS if row.name is None or len(row.name) <= TOKEN_SPACE]
# An argument of more than 256 bytes is refused as a whole: run-time error
# 206 at the check after the open, and no file is touched.
OVER_LONG = [row for row in ROWS if row.name is not None and len(row.name) > TOKEN_SPACE]
NAME_TOO_LONG = 206


class CommandLineTest(unittest.TestCase):
    def launch(self, build, case):
        folder = suite_folders.fresh_folder("command_lines", build.name, case.what)
        for name in case.folders_before:
            (folder / name).mkdir(parents=True)
        result = wine_runs.run(build, build.verline, [], folder, trace=build.verline,
                               command_line=case.command_line)
        return folder, result.exit_code, result.trace

    def created_file(self, folder, name):
        """The bytes of the file that a relative name made. Wine stores a
        name's bytes above 127 as the characters of the system's code page,
        so such a name is found as the one new file of the folder."""
        if max(name) < 0x80:
            return (folder / name.decode("ascii").replace("\\", "/")).read_bytes()
        (created,) = list(folder.iterdir())
        return created.read_bytes()

    def test_command_lines(self):
        for build in wine_routes.builds():
            for case in COMMAND_LINES:
                with self.subTest(build=build.name, case=case.what):
                    folder, exit_code, trace = self.launch(build, case)
                    creates = trace.named("CreateFileA")
                    if case.name is None:
                        self.assertEqual(exit_code, 0)
                        self.assertEqual(creates, [])
                        # Only the count read the command line: no argument
                        # was taken.
                        self.assertEqual(len(trace.named("GetCommandLineA")), 1)
                        continue
                    self.assertEqual(len(creates), 1)
                    self.assertEqual(creates[0].arguments[0].text, case.name)
                    if case.creates:
                        self.assertEqual(exit_code, 0)
                        self.assertEqual(self.created_file(folder, case.name),
                                         wine_versions.PREFIX_LINE)
                    else:
                        # Whatever the system makes of such a name, its code
                        # is the exit code.
                        (last_error,) = trace.named("GetLastError")
                        self.assertNotEqual(exit_code, 0)
                        self.assertEqual(exit_code, last_error.result)
                        if case.error is not None:
                            self.assertEqual(exit_code, case.error)

    def test_over_long_arguments(self):
        for build in wine_routes.builds():
            for case in OVER_LONG:
                with self.subTest(build=build.name, case=case.what):
                    folder, exit_code, trace = self.launch(build, case)
                    self.assertEqual(exit_code, NAME_TOO_LONG)
                    self.assertEqual(trace.named("CreateFileA"), [])
                    io_checks.checked_report(self, trace, build.verline, NAME_TOO_LONG, "open")
                    before = sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))
                    self.assertEqual(before, sorted(case.folders_before), "nothing created")


if __name__ == "__main__":
    unittest.main()
