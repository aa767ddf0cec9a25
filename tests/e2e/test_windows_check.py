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
wrong, fails and names the cases that show it.

The check runs the names of devices of tests/cases/device_names.json: the
test holds each row to its outcome under Wine, the judged rows as cases and
the rows that Windows is to show as the answers printed, and the check,
given rows that expect what the program does not do, fails and names them.
No run may write to a port: the prefix's COM1 is a pseudo-terminal, which
must receive nothing, and its other ports lead nowhere
(prefix_ports.replace_ports)."""

import os
import re
import shutil
import subprocess
import unittest

import case_tables
import device_names_tsv
import prefix_ports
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
SUMMARY = re.compile(r"^check_programs: (\d+) passed, (\d+) failed, (\d+) left to Windows, "
                     r"(\d+) answered, (\d+) not run$")
DEVICE_ROWS = case_tables.rows("device_names.json")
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


def device_lines(rows, present_ports, line):
    """What the check prints for the names of devices `rows` under Wine,
    where the line is `line` and the machine has the ports `present_ports`:
    (the cases it judges, the lines of its answers, the starts of the lines
    of the rows it does not run)."""
    judged, answers, not_run = [], set(), set()
    for row in rows:
        shown = f"{device_names_tsv.escaped(row['name'])} ({row['what']})"
        port = device_names_tsv.port_of(row["name"])
        if row.get("reaches") == "port":
            not_run.add(f"not run: {shown}: the line goes to a serial port, and the check "
                        f"writes to no port")
        elif port in present_ports:
            not_run.add(f"not run: {shown}: the name may open {port}, a port of this machine ("
                        f"{port} ")
        elif "windows_to_show" in row:
            created = (f"created {device_names_tsv.escaped(row['name'])} holding {line}{{0D}}{{0A}}"
                       if row.get("reaches") == "file" else "nothing created")
            answers.add(f"answer: {shown}: {row['windows_to_show']}: exit code "
                        f"{row['exit_code']}, {created}")
        else:
            judged.append(row["what"])
    return judged, answers, not_run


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
        self.answers = {line for line in lines if line.startswith("answer: ")}
        self.not_run = [line for line in lines if line.startswith("not run: ")]
        summaries = [SUMMARY.match(line) for line in lines if SUMMARY.match(line)]
        self.summary = tuple(map(int, summaries[-1].groups())) if summaries else None

    def named(self, verdict):
        return {name for name, (given, _) in self.cases.items() if given == verdict}

    def not_run_as(self, starts):
        """Whether the rows not run are those whose lines begin with
        `starts`, one each."""
        return (len(self.not_run) == len(starts) and
                all(sum(line.startswith(start) for line in self.not_run) == 1
                    for start in starts))


class WindowsCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kit = suite_folders.WORK_DIR / "windows-check"
        subprocess.run([str(KIT_SCRIPT), str(cls.kit)], check=True, stdout=subprocess.DEVNULL,
                       timeout=wine_routes.RUN_TIMEOUT)
        cls.cases = declared_cases(cls.kit / CHECK)

    def setUp(self):
        self.display = self.enterContext(x_display.VirtualDisplay())

    def run_check(self, build, program, name, kit=None):
        """Runs the check (of `kit`, the suite's if None) on `program` in a
        prefix of its own that reports the build's version, on the virtual
        display, whose COM1 is a pseudo-terminal and which has no other
        port; returns the run, what it printed, the ports that programs in
        the prefix find (prefix_ports.replace_ports) and what reached COM1."""
        kit = kit or self.kit
        display = self.display.name
        prefix = wine_prefixes.private_prefix(build, f"windows_check_{name}", display)
        self.addCleanup(wine_prefixes.stop_wineserver, build, prefix)
        port = prefix_ports.SerialPort(
            suite_folders.WORK_DIR / f"windows-check-{build.name}-{name}-com1")
        self.addCleanup(port.close)
        present_ports = prefix_ports.replace_ports(prefix, port)
        wine_prefixes.set_version(build, VERSIONS[build.name], prefix=prefix, display=display)
        folder = suite_folders.fresh_folder("windows_check", build.name, name)
        windows_path = wine_environment.windows_path
        # Each run that the check makes has the suite's limit for a run;
        # cmd's is that for all of them.
        arguments = ["/c", windows_path(kit / CHECK), windows_path(program),
                     windows_path(kit / build.name), windows_path(folder / "work"),
                     str(build.run_timeout)]
        result = wine_runs.run(build, "cmd", arguments, folder, prefix=prefix, display=display,
                               timeout=(len(self.cases) + len(DEVICE_ROWS)) * build.run_timeout)
        return result, Verdicts(result.stdout), present_ports, port.received()

    def test_the_shipped_programs(self):
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                result, verdicts, present_ports, received = self.run_check(
                    build, build.verline, "shipped")
                line = build.version_lines[VERSIONS[build.name]].decode("ascii").strip()
                judged, answers, not_run = device_lines(DEVICE_ROWS, present_ports, line)
                self.assertEqual(verdicts.named("FAIL"), set(), verdicts.text)
                self.assertEqual(verdicts.named("left to Windows"), left_to_windows_here(build),
                                 verdicts.text)
                self.assertEqual(sorted(verdicts.cases), sorted(self.cases + judged),
                                 "each case judged")
                self.assertEqual(verdicts.answers, answers, verdicts.text)
                self.assertTrue(verdicts.not_run_as(not_run), verdicts.text)
                self.assertEqual(received, b"", "what reached the serial port")
                passed = len(self.cases) + len(judged) - len(left_to_windows_here(build))
                self.assertEqual(verdicts.summary,
                                 (passed, 0, len(left_to_windows_here(build)), len(answers),
                                  len(not_run)), verdicts.text)
                self.assertEqual(result.exit_code, 0, f"{result}\n{verdicts.text}")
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
        result, verdicts, _, _ = self.run_check(build, broken, "broken")
        self.assertEqual(result.exit_code, 1, f"{result}\n{verdicts.text}")
        files = [row["what"] for row in DEVICE_ROWS
                 if row.get("reaches") == "file" and "windows_to_show" not in row]
        self.assertTrue(files, "a judged name of a device that is an ordinary file")
        self.assertEqual(verdicts.named("FAIL"), {
            "the version line in a new file",
            "an existing longer file is replaced by exactly the line", *files}, verdicts.text)
        line = build.version_lines[VERSIONS[build.name]].decode("ascii").strip()
        wrong = line.replace('.', ',')
        for name in verdicts.named("FAIL") - set(files):
            self.assertIn(f"v.txt holds {wrong}{{0D}}{{0A}}, not {line}{{0D}}{{0A}}",
                          verdicts.cases[name][1])
        for name in files:
            self.assertRegex(verdicts.cases[name][1],
                             rf"created \S+ holding {re.escape(wrong)}{{0D}}{{0A}}, not created "
                             rf"\S+ holding {re.escape(line)}{{0D}}{{0A}};")
        self.assertEqual(verdicts.summary[1], 2 + len(files), verdicts.text)

    def test_rows_whose_outcome_is_wrong_fail(self):
        """A copy of the kit whose table expects another exit code of a
        name of the null device, and nothing created by a name that is an
        ordinary file: the check fails both, and only them."""
        build = wine_routes.builds()[0]
        null = next(row for row in DEVICE_ROWS
                    if row.get("reaches") == "null" and "windows_to_show" not in row)
        file = next(row for row in DEVICE_ROWS
                    if row.get("reaches") == "file" and "windows_to_show" not in row)
        wrong = {null["what"]: {**null, "exit_code": 5},
                 file["what"]: {key: value for key, value in file.items() if key != "reaches"}}
        kit = suite_folders.fresh_folder("windows_check", build.name, "wrong rows kit")
        shutil.copytree(self.kit, kit, dirs_exist_ok=True)
        (kit / "device_names.tsv").write_bytes(
            device_names_tsv.tsv([wrong.get(row["what"], row) for row in DEVICE_ROWS]))
        result, verdicts, _, _ = self.run_check(build, build.verline, "wrong_rows", kit)
        self.assertEqual(result.exit_code, 1, f"{result}\n{verdicts.text}")
        self.assertEqual(verdicts.named("FAIL"), set(wrong), verdicts.text)
        self.assertIn("exit code 0, not 5;", verdicts.cases[null["what"]][1])
        self.assertIn(", not nothing created;", verdicts.cases[file["what"]][1])


if __name__ == "__main__":
    unittest.main()
