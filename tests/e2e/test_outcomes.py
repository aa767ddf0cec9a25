"""Every outcome that the real platform can produce for one run: the exit
code, the state of the file afterwards and the message box, if any."""

import subprocess
import unittest
from dataclasses import dataclass, field

import io_checks
import suite_folders
import time_limits
import wine_environment
import wine_routes
import wine_runs
import wine_versions


@dataclass
class Outcome:
    what: str
    arguments: list  # "{dir}" stands for the case's folder as Windows names it
    exit_code: int
    # The files of the case's folder afterwards, by name, with their bytes;
    # None for a folder.
    files_after: dict
    files_before: dict = field(default_factory=dict)
    folders_before: list = field(default_factory=list)


LINE = wine_versions.PREFIX_LINE
OLD = b"an older and much longer content\r\nof two lines\r\n"

OUTCOMES = [
    Outcome("a new file", ["v.txt"], 0, {"v.txt": LINE}),
    Outcome("a folder on the path does not exist", ["missing\\v.txt"], 3, {}),
    Outcome("the name of an existing folder", ["sub"], 5, {"sub": None},
            folders_before=["sub"]),
    Outcome("an existing longer file is replaced by exactly the line", ["v.txt"], 0,
            {"v.txt": LINE}, files_before={"v.txt": OLD}),
    Outcome("a name with blanks", ["my version file.txt"], 0, {"my version file.txt": LINE}),
    Outcome("a full path", ["{dir}\\v.txt"], 0, {"v.txt": LINE}),
    Outcome("further arguments are ignored", ["first.txt", "second.txt", "third"], 0,
            {"first.txt": LINE}),
    Outcome("no argument", [], 0, {}),
    Outcome("the null device", ["NUL"], 0, {}),
    Outcome("a device that is always full", ["Z:\\dev\\full"], 112, {}),
]


def folder_contents(folder):
    return {p.name: (None if p.is_dir() else p.read_bytes()) for p in folder.iterdir()}


class OutcomeTest(unittest.TestCase):
    def check_report(self, build, result, exit_code):
        if exit_code == 0:
            self.assertEqual(result.trace.named("MessageBoxA"), [], "no report after a normal end")
        else:
            io_checks.checked_report(self, result.trace, build.verline, exit_code)

    def test_outcomes(self):
        for build in wine_routes.builds():
            for outcome in OUTCOMES:
                with self.subTest(build=build.name, outcome=outcome.what):
                    folder = suite_folders.fresh_folder("outcomes", build.name, outcome.what)
                    for name, content in outcome.files_before.items():
                        (folder / name).write_bytes(content)
                    for name in outcome.folders_before:
                        (folder / name).mkdir()
                    arguments = [a.replace("{dir}", wine_environment.windows_path(folder))
                                 for a in outcome.arguments]
                    result = wine_runs.run(build, build.verline, arguments, folder,
                                           trace=build.verline)
                    self.assertEqual(result.exit_code, outcome.exit_code, str(result))
                    self.assertEqual(folder_contents(folder), outcome.files_after)
                    self.check_report(build, result, outcome.exit_code)

    def test_a_file_held_open_without_write_sharing(self):
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                folder = suite_folders.fresh_folder("outcomes", build.name, "held")
                (folder / "v.txt").write_bytes(OLD)
                holder = subprocess.Popen(
                    [str(build.loader), str(build.program("file_holder")), "v.txt"],
                    cwd=folder, env=wine_environment.environment(build), stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                try:
                    self.assertEqual(holder.stdout.readline(), b"holding\r\n")
                    result = wine_runs.run(build, build.verline, ["v.txt"], folder,
                                           trace=build.verline)
                finally:
                    holder.stdin.close()
                    time_limits.wait(holder, build.run_timeout, "file_holder.exe")
                self.assertEqual(result.exit_code, 32, str(result))
                self.assertEqual((folder / "v.txt").read_bytes(), OLD)
                self.check_report(build, result, 32)


if __name__ == "__main__":
    unittest.main()
