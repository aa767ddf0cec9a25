"""Exact command lines, through the real Windows path: the test-only
launcher starts the program with CreateProcessA and a command line given
byte for byte, and the name that reaches CreateFileA is read from the relay
trace."""

import os
import unittest
from dataclasses import dataclass, field

import case_tables
import io_checks
import suite_folders
import wine_routes
import wine_runs
import wine_versions

TOKEN_SPACE = 256  # the most that one argument may hold
# The longest command line that the launcher can pass: it takes the line in
# hexadecimal, two characters a byte, on its own command line, which holds
# 32,767 characters (tests/e2e/programs/launcher.cpp).
LAUNCHER_LIMIT = 32767 // 2


@dataclass
class CommandLine:
    what: str
    command_line: bytes
    name: "bytes | None"  # argument 1 as CreateFileA must see it; None: no argument
    creates: bool = False  # the name makes a file in the case's folder
    error: "int | None" = None  # where it makes none, the system's code, if the row says
    folders_before: list = field(default_factory=list)


def folders_on_the_way(name):
    """Every folder on a relative name's path, made before the run so that
    only its last part is created."""
    parts = name.split(b"\\")[:-1]
    return ["/".join(os.fsdecode(p) for p in parts[:i + 1]) for i in range(len(parts))]


def table_rows():
    """The rows that this harness runs: each that is not said to be beyond it.
    A row longer than the launcher can pass must say so."""
    rows = []
    for row in case_tables.rows("command_lines.json"):
        line = case_tables.text(row["line"])
        if len(line) > LAUNCHER_LIMIT:
            raise ValueError(f"command_lines.json, row {row['what']!r}: a command line of "
                             f"{len(line)} bytes, longer than the {LAUNCHER_LIMIT} that the "
                             'launcher can pass, and the row does not say so '
                             '("not_in": {"e2e": ...})')
        name = case_tables.text(row["argument1"]) if row["count"] > 0 else None
        rows.append(CommandLine(row["what"], line, name,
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
