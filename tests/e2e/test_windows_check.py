"""The check that the forge's Windows job runs on each Windows image
(tests/windows/check_programs.bat), run here by Wine's cmd from the layout
that the Linux job gives that job (scripts/windows-check-kit.sh), against
each shipped program: so that every line of it has run before a forge runs
it. The runs have a prefix of their own on a virtual display, where a
failing run's box shows, as on a runner's desktop, and the check reads and
dismisses it.

Where Wine is known to differ from Windows, the check leaves the case to
Windows; the test holds it to leaving exactly those cases, and no others,
on this machine. And the check, given a copy of the program whose line is
wrong, fails and names the cases that show it."""

import os
import re
import subprocess
import unittest

import suite_folders
import wine_environment
import wine_prefixes
import wine_routes
import wine_runs
import x_display

KIT_SCRIPT = suite_folders.SOURCE_DIR / "scripts" / "windows-check-kit.sh"
CHECK = "check_programs.bat"
# The version each build's prefix reports: Windows 7 gives its own line,
# Windows 10 the 6.2 of every Windows from 8.1 on (README.md).
VERSIONS = {"win32": "win7", "win64": "win10"}
VERDICT = re.compile(r"^(ok|FAIL|left to Windows): ([^:]+)(?:: (.*))?$")
SUMMARY = re.compile(r"^check_programs: (\d+) passed, (\d+) failed, (\d+) left to Windows$")
# The instruction that writes the line's full stop (mov byte [reg-1], '.'),
# once in each build; a broken copy writes a comma instead.
FULL_STOP_STORE = b"\xc6\x40\xff\x2e"


def declared_cases(script):
    """The names of the cases that the check script declares, in order."""
    text = script.read_text()
    names = re.findall(r'^call :begin "([^"%]+)"', text, re.MULTILINE)
    names += [f"a {kind} file" for kind in
              re.findall(r"^call :protected_file (\S+) ", text, re.MULTILINE)]
    return names


def left_to_windows_here(build):
    """The cases where Wine, as this machine runs it, differs from Windows."""
    left = {"a hidden file", "a system file"}
    if os.geteuid() == 0:
        left.add("a read-only file")  # Wine lets root write it
    if build.name == "win64":
        left.add("a processor exception, stack overflow")
    if build.emulated:
        left.add("a processor exception, integer division by zero")
    return left


class Verdicts:
    """What a run of the check printed: each case's verdict and detail, the
    notes and the summary."""

    def __init__(self, output):
        self.text = output.decode("latin-1")
        lines = self.text.replace("\r\n", "\n").splitlines()
        self.cases = {}
        for line in lines:
            found = VERDICT.match(line)
            if found:
                verdict, name, detail = found.groups()
                if name in self.cases:
                    raise AssertionError(f"the case {name!r} was judged twice: {self.text}")
                self.cases[name] = (verdict, detail)
        self.notes = [line[len("note: "):] for line in lines if line.startswith("note: ")]
        summaries = [SUMMARY.match(line) for line in lines if SUMMARY.match(line)]
        self.summary = tuple(map(int, summaries[-1].groups())) if summaries else None

    def named(self, verdict):
        return {name for name, (given, _) in self.cases.items() if given == verdict}


class WindowsCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kit = suite_folders.WORK_DIR / "windows-check"
        subprocess.run([str(KIT_SCRIPT), str(cls.kit)], check=True, stdout=subprocess.DEVNULL,
                       timeout=wine_routes.RUN_TIMEOUT)
        cls.cases = declared_cases(cls.kit / CHECK)

    def setUp(self):
        self.display = self.enterContext(x_display.VirtualDisplay())

    def run_check(self, build, program, name):
        """Runs the check on `program` in a prefix of its own that reports
        the build's version, on the virtual display; returns the run and what
        it printed."""
        display = self.display.name
        prefix = wine_prefixes.private_prefix(build, f"windows_check_{name}", display)
        self.addCleanup(wine_prefixes.stop_wineserver, build, prefix)
        wine_prefixes.set_version(build, VERSIONS[build.name], prefix=prefix, display=display)
        folder = suite_folders.fresh_folder("windows_check", build.name, name)
        windows_path = wine_environment.windows_path
        # Each run that the check makes has the suite's limit for a run;
        # cmd's is that for all of them.
        arguments = ["/c", windows_path(self.kit / CHECK), windows_path(program),
                     windows_path(self.kit / build.name), windows_path(folder / "work"),
                     str(build.run_timeout)]
        result = wine_runs.run(build, "cmd", arguments, folder, prefix=prefix, display=display,
                               timeout=len(self.cases) * build.run_timeout)
        return result, Verdicts(result.stdout)

    def test_the_shipped_programs(self):
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                result, verdicts = self.run_check(build, build.verline, "shipped")
                self.assertEqual(verdicts.named("FAIL"), set(), verdicts.text)
                self.assertEqual(verdicts.named("left to Windows"), left_to_windows_here(build),
                                 verdicts.text)
                self.assertEqual(sorted(verdicts.cases), sorted(self.cases), "each case judged")
                passed = len(self.cases) - len(left_to_windows_here(build))
                self.assertEqual(verdicts.summary,
                                 (passed, 0, len(left_to_windows_here(build))), verdicts.text)
                self.assertEqual(result.exit_code, 0, f"{result}\n{verdicts.text}")
                line = build.version_lines[VERSIONS[build.name]].decode("ascii").strip()
                self.assertTrue(any(note.endswith(f"README.md gives the line {line}")
                                    for note in verdicts.notes), verdicts.text)
                # A box shows on the virtual display: the check predicted
                # one, read it and dismissed it.
                self.assertTrue(any("predicts a box for each failing run" in note
                                    for note in verdicts.notes), verdicts.text)

    def test_a_copy_whose_line_is_wrong_fails(self):
        build = wine_routes.builds()[0]
        shipped = build.verline.read_bytes()
        self.assertEqual(shipped.count(FULL_STOP_STORE), 1, "the store of the full stop")
        folder = suite_folders.fresh_folder("windows_check", build.name, "broken copy")
        broken = folder / "verline.exe"
        broken.write_bytes(shipped.replace(FULL_STOP_STORE, FULL_STOP_STORE[:-1] + b","))
        result, verdicts = self.run_check(build, broken, "broken")
        self.assertEqual(result.exit_code, 1, f"{result}\n{verdicts.text}")
        self.assertEqual(verdicts.named("FAIL"), {
            "the version line in a new file",
            "an existing longer file is replaced by exactly the line"}, verdicts.text)
        line = build.version_lines[VERSIONS[build.name]].decode("ascii").strip()
        for name in verdicts.named("FAIL"):
            self.assertIn(f"v.txt holds {line.replace('.', ',')}{{0D}}{{0A}}, not "
                          f"{line}{{0D}}{{0A}}", verdicts.cases[name][1])
        self.assertEqual(verdicts.summary[1], 2, verdicts.text)


if __name__ == "__main__":
    unittest.main()
