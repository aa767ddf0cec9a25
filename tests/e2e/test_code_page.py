"""File names that the ANSI code page cannot hold exactly. Wine, as Windows
of the NT family does, gives the program an ANSI copy of its Unicode
command line made with the code page's best fit, which turns a character
the code page lacks into a look-alike: a quote, a separator, a path
character or another letter. The program must then create nothing and end
with 1113, where its name would have named another file; a name the code
page holds is written as before. What exists on disk afterwards is checked
for every case."""

import shutil
import unittest

import case_tables
import io_checks
import suite_folders
import wine_prefixes
import wine_routes
import wine_runs
import wine_versions

NAME_CHANGED = 1113  # ERROR_NO_UNICODE_TRANSLATION
LINE = wine_versions.PREFIX_LINE
# A row without a version is run on Windows 7 (tests/cases/README.md).
DEFAULT_VERSION = "Windows 7"
# GetVersion's top bit: Windows 95, 98 and ME, whose command line is ANSI
# to begin with.
WINDOWS_9X_BIT = 0x80000000


def path_of(name):
    """A relative Windows name of a row as a path of this machine."""
    return name.replace("\\", "/")


def snapshot(folder):
    """Every folder and file under `folder`, with the files' bytes."""
    return {str(p.relative_to(folder)): (None if p.is_dir() else p.read_bytes())
            for p in sorted(folder.rglob("*"))}


def prepare(folder, case):
    """What lies in the run's folder before it, as the row says."""
    for name in case.get("folders", []):
        (folder / path_of(name)).mkdir(parents=True, exist_ok=True)
    for name, content in case.get("files", {}).items():
        (folder / path_of(name)).parent.mkdir(parents=True, exist_ok=True)
        (folder / path_of(name)).write_bytes(case_tables.text(content))


def version_of(case):
    """The row of versions.json that the case is run on."""
    what = case.get("version", DEFAULT_VERSION)
    (row,) = [row for row in case_tables.all_rows("versions.json") if row["what"] == what]
    return row


def is_windows_9x(case):
    return bool(case_tables.number(version_of(case)["value"]) & WINDOWS_9X_BIT)


def setting_of(build, case):
    """The version setting of the build's prefix that gives the case's
    version, the prefix's own where it does; None where a prefix of this
    build offers none (no 64-bit Windows 98)."""
    settings = version_of(case).get("wine", {}).get(build.name, [])
    if wine_versions.PREFIX_VERSION in settings:
        return wine_versions.PREFIX_VERSION
    return settings[0] if settings else None


class CodePageTest(unittest.TestCase):
    def run_case(self, build, case, prefix=None, trace=False):
        """Runs the row's Unicode command line in a folder of its own that
        holds what the row says, and checks what it leaves there."""
        folder = suite_folders.fresh_folder("code_page", build.name, case["what"])
        prepare(folder, case)
        before = snapshot(folder)
        result = wine_runs.run(build, build.verline, [], folder,
                               command_line=case_tables.units(case["unicode"]),
                               trace=build.verline if trace else None, prefix=prefix)
        after = snapshot(folder)
        self.assertEqual(result.exit_code, case["exit_code"], str(result))
        if "file" in case:
            line = case_tables.text(version_of(case)["line"])
            self.assertEqual(after, {**before, path_of(case["file"]): line})
        else:
            self.assertEqual(after, before, "nothing created, nothing touched")
        return result

    def test_the_table_s_command_lines(self):
        """Each row of tests/cases/code_page.json, on a version that the
        build's prefix gives unchanged."""
        for build in wine_routes.builds():
            # A failing run loads the user interface for its report, which
            # makes a traced run slow: the first refused name is traced, for
            # the report; the others show the exit code alone.
            traced = False
            for case in case_tables.rows("code_page.json"):
                if is_windows_9x(case):
                    continue  # test_windows_9x_takes_its_command_line_as_it_is
                with self.subTest(build=build.name, case=case["what"]):
                    self.assertEqual(setting_of(build, case), wine_versions.PREFIX_VERSION,
                                     "the row's version is the prefix's own")
                    trace = case["exit_code"] == NAME_CHANGED and not traced
                    result = self.run_case(build, case, trace=trace)
                    if not trace:
                        continue
                    traced = True
                    self.assertNotIn("CreateFileA", result.trace.names())
                    # Reported as a failed create: at the check after the open.
                    io_checks.checked_report(self, result.trace, build.verline, NAME_CHANGED,
                                             "open")

    def test_the_program_in_a_folder_outside_the_code_page(self):
        """Only argument 1 is compared, where the program's own path does
        not move it: a letter's look-alike there is harmless, but a
        fullwidth quotation mark ends the quoted path early in the ANSI
        copy, which then takes the file name into the program's name and
        has no argument; the run is refused, not ended as if no name had
        been given."""
        for build in wine_routes.builds():
            for program_folder, exit_code in (("\u0141prog", 0), ("a\uFF02b", NAME_CHANGED)):
                with self.subTest(build=build.name, folder=program_folder):
                    folder = suite_folders.fresh_folder("code_page", build.name, "program folder",
                                                        program_folder)
                    program = folder / program_folder / "verline.exe"
                    program.parent.mkdir()
                    shutil.copyfile(build.verline, program)
                    before = snapshot(folder)
                    result = wine_runs.run(build, program, ["v.txt", "\u0141", "a\uFF02 b"], folder)
                    self.assertEqual(result.exit_code, exit_code, str(result))
                    if exit_code == 0:
                        self.assertEqual((folder / "v.txt").read_bytes(), LINE)
                    else:
                        self.assertEqual(snapshot(folder), before,
                                         "nothing created, nothing touched")

    def test_windows_9x_takes_its_command_line_as_it_is(self):
        """The command line of Windows 95, 98 and ME is ANSI to begin with:
        nothing is compared there, and the line is written as before. The
        rows of code_page.json on such a version, each in a prefix set to
        it."""
        cases = [case for case in case_tables.rows("code_page.json") if is_windows_9x(case)]
        self.assertTrue(cases, "code_page.json has rows for Windows 95, 98 or ME")
        build = wine_routes.BUILDS["win32"]
        if build not in wine_routes.builds():
            self.skipTest(f"the shipped 32-bit program is not run: {wine_routes.wine32_refusal()}")
        prefixes = {}
        for case in cases:
            with self.subTest(case=case["what"]):
                setting = setting_of(build, case)
                if setting not in prefixes:
                    prefix = wine_prefixes.private_prefix(build, f"code_page_{setting}")
                    self.addCleanup(wine_prefixes.stop_wineserver, build, prefix)
                    wine_prefixes.set_version(build, setting, prefix=prefix)
                    prefixes[setting] = prefix
                result = self.run_case(build, case, prefix=prefixes[setting], trace=True)
                names = result.trace.names()
                for absent in ("LoadLibraryA", "GetProcAddress", "GetCommandLineW"):
                    self.assertNotIn(absent, names)


if __name__ == "__main__":
    unittest.main()
