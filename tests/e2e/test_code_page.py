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

import io_checks
import suite_folders
import wine_environment
import wine_prefixes
import wine_routes
import wine_runs
import wine_versions

NAME_CHANGED = 1113  # ERROR_NO_UNICODE_TRANSLATION
LINE = wine_versions.PREFIX_LINE
OLD = b"someone else's file\r\n"

# (what, argument 1 under the case's folder, folders and files there before
# the run, the file the run must write or None where the name is refused)
CASES = [
    ("a fullwidth reverse solidus that would climb out of a folder",
     "out\\x\uFF3C..\uFF3Cy.txt", ["out/x"], {}, None),
    ("a fullwidth quotation mark that would end a quoted argument",
     "out\\a\uFF02 b.txt", ["out"], {"out/a": OLD}, None),
    ("a division slash that would become a path separator",
     "out\\\u2215v.txt", ["out"], {"out/v.txt": OLD}, None),
    ("a letter whose look-alike names another user's folder",
     "\u0141ukasz\\v.txt", ["Lukasz"], {"Lukasz/v.txt": OLD}, None),
    ("a letter whose look-alike names nothing", "\u0141ukasz\\v.txt", [], {}, None),
    ("a letter of the code page", "\u00e9.txt", [], {}, "\u00e9.txt"),
]


def snapshot(folder):
    """Every folder and file under `folder`, with the files' bytes."""
    return {str(p.relative_to(folder)): (None if p.is_dir() else p.read_bytes())
            for p in sorted(folder.rglob("*"))}


def prepare(folder, folders, files):
    for name in folders:
        (folder / name).mkdir(parents=True, exist_ok=True)
    for name, content in files.items():
        (folder / name).write_bytes(content)


class CodePageTest(unittest.TestCase):
    def test_names_the_code_page_cannot_hold(self):
        for build in wine_routes.builds():
            # A failing run loads the user interface for its report, which
            # makes a traced run slow: the first refused name is traced, for
            # the report; the others show the exit code alone.
            traced = False
            for what, argument, folders, files, written in CASES:
                with self.subTest(build=build.name, case=what):
                    folder = suite_folders.fresh_folder("code_page", build.name, what)
                    prepare(folder, folders, files)
                    before = snapshot(folder)
                    trace = build.verline if written is None and not traced else None
                    name = wine_environment.windows_path(folder) + "\\" + argument
                    result = wine_runs.run(build, build.verline, [name], folder, trace=trace)
                    after = snapshot(folder)
                    if written is not None:
                        self.assertEqual(result.exit_code, 0, str(result))
                        self.assertEqual(after, {**before, written: LINE})
                        continue
                    self.assertEqual(after, before, "nothing created, nothing touched")
                    self.assertEqual(result.exit_code, NAME_CHANGED, str(result))
                    if trace is None:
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
        nothing is compared there, and the line is written as before."""
        build = wine_routes.BUILDS["win32"]
        if build not in wine_routes.builds():
            self.skipTest(f"the shipped 32-bit program is not run: {wine_routes.wine32_refusal()}")
        prefix = wine_prefixes.private_prefix(build, "code_page_win98")
        self.addCleanup(wine_prefixes.stop_wineserver, build, prefix)
        wine_prefixes.set_version(build, "win98", prefix=prefix)
        folder = suite_folders.fresh_folder("code_page", build.name, "win98")
        result = wine_runs.run(build, build.verline, ["v.txt"], folder, trace=build.verline,
                               prefix=prefix)
        self.assertEqual(result.exit_code, 0, str(result))
        self.assertEqual((folder / "v.txt").read_bytes(), b"4.10\r\n")
        names = result.trace.names()
        for absent in ("LoadLibraryA", "GetProcAddress", "GetCommandLineW"):
            self.assertNotIn(absent, names)


if __name__ == "__main__":
    unittest.main()
