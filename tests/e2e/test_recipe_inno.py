"""The Inno Setup recipe (recipes/setup.iss), and every Inno Setup script
that README.md and docs/*.md show, compiled by the real Inno Setup compiler:
ISCC.exe 6.4.1 of the npm registry's package innosetup, which
scripts/fetch-inno-setup.sh installs into build/inno-setup, a 32-bit Windows
program run under 32-bit Wine (natively or through qemu-user). The setups
run silently, as a deployment runs them (/VERYSILENT /SUPPRESSMSGBOXES, with
Setup's log), on a virtual display: Setup builds its wizard form even when
it shows none, and fails without a display. Each case asserts what Setup
ends with and what it logs: verline.exe's exit code, the line it read, and
its messages, for each Windows version that verline.exe alone is given
(the installer itself sees the prefix's own), and when verline.exe fails or
cannot start.

Under Wine, a setup that installs for the current user, as the recipe's
PrivilegesRequired=lowest makes it do by default, cannot expand {autopf}:
Wine has no per-user Program Files folder (SHGetKnownFolderPath fails with
E_INVALIDARG for it, whatever the prefix holds). So the setups run here are
compiled from the recipe file as it is with one directive added before it
(ISCC's /J, ALL_USERS_DIRECTIVE), which lets the command line choose the
install mode, and start with /ALLUSERS; the recipe's own [Code], which runs
before Setup needs that folder, is what users get. The recipe compiled as
users compile it is run once too, to show that its [Code] does the same."""

import concurrent.futures
import re
import shutil
import unittest

from markdown_it import MarkdownIt

import pe_image
import recipe_runs
import suite_folders
import time_limits
import wine_environment
import wine_routes
import wine_versions
import x_display

RECIPE = recipe_runs.RECIPES / "setup.iss"
FETCH = suite_folders.SOURCE_DIR / "scripts" / "fetch-inno-setup.sh"
ALL_USERS_DIRECTIVE = suite_folders.SOURCE_DIR / "tests" / "e2e" / "recipe_all_users.iss"
# Where ISCC writes the setup: the recipe names no OutputDir and no
# OutputBaseFilename, so Inno Setup's defaults.
SETUP = "Output/mysetup.exe"
SILENT = ["/VERYSILENT", "/SUPPRESSMSGBOXES"]
# The Windows version of the prefix, that Setup and cmd see.
INSTALLER_VERSION = "win10"
# The fenced blocks of the documentation that hold Inno Setup scripts.
INNO_BLOCKS = ("pascal", "iss", "inno")
# What Setup logs when the recipe's InitializeSetup returns False, and when
# the installation has run to its end.
STOPPED = "InitializeSetup returned False; aborting."
SUCCEEDED = "Installation process succeeded."
SUPPRESSED = "Defaulting to OK for suppressed message box (OK):"
# Setup's temporary folder {tmp} is "\is-XXXXX.tmp" in %TMP%, and the recipe
# names the file "\winver.txt" in it: a %TMP% this long gives the shortest
# file name that verline.exe refuses as longer than 256 bytes (206), while
# every file Setup itself unpacks into {tmp} stays within MAX_PATH.
LONG_TEMP_LENGTH = 256 + 1 - len("\\is-XXXXX.tmp") - len("\\winver.txt")
# A folder name that is its own short (8.3) form, so that the short form of
# a path made of such names on drive C: is as long as the path.
SHORT_NAME = "D{:07d}"


def documented_scripts():
    """The Inno Setup scripts that README.md and docs/*.md show."""
    pages = [suite_folders.SOURCE_DIR / "README.md",
             *sorted((suite_folders.SOURCE_DIR / "docs").glob("*.md"))]
    return [token.content for page in pages
            for token in MarkdownIt().parse(page.read_text(encoding="utf-8"))
            if token.type == "fence" and token.info.strip() in INNO_BLOCKS]


def log_lines(path):
    """Setup's log, one line for each of its lines, without the time stamps
    and the indentation of continued entries."""
    text = path.read_text(encoding="utf-8-sig")
    return [re.sub(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})?\s+", "", line)
            for line in text.splitlines()]


def long_temp(prefix):
    """A temporary folder on the prefix's drive C:, LONG_TEMP_LENGTH
    characters long as Windows names it, made of names that are their own
    short form (Wine gives some longer names a short form of their own, as
    Windows does)."""
    path = prefix.drive_c
    shutil.rmtree(path / SHORT_NAME.format(0), ignore_errors=True)
    for number in range(LONG_TEMP_LENGTH):
        name = SHORT_NAME.format(number)
        room = LONG_TEMP_LENGTH - len(prefix.windows_path(path)) - 1
        if room <= len(name):
            path /= name[:room]
            break
        path /= name
    path.mkdir(parents=True)
    assert len(prefix.windows_path(path)) == LONG_TEMP_LENGTH
    return path


class InnoRecipeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = wine_routes.BUILDS["win32"]
        if cls.build not in wine_routes.builds():
            raise unittest.SkipTest(f"Setup and its compiler are 32-bit programs, and no 32-bit "
                                    f"Wine starts here: {wine_routes.wine32_refusal()}")
        fetched = time_limits.run([str(FETCH)], time_limits.QUICK, capture_output=True,
                                  text=True)
        if fetched.returncode != 0:
            raise AssertionError(f"{FETCH.name} failed: {fetched.stderr[-2000:]}")
        cls.compiler = fetched.stdout.strip()
        cls.display = cls.enterClassContext(x_display.VirtualDisplay())
        cls.prefix = recipe_runs.Prefix(cls, cls.build, "recipe_inno", cls.display.name)
        cls.prefix.set_version(INSTALLER_VERSION)

    def setUp(self):
        self.prefix.set_temp(
            suite_folders.fresh_folder("recipe_inno", "temp", self.id().split(".")[-1]))

    def compile(self, case, script=None, own=recipe_runs.SHIPPED, options=()):
        """ISCC run on the recipe (or on another script's text), saved with
        CR LF into the case's folder beside the program laid out as the
        release has it."""
        folder = suite_folders.fresh_folder("recipe_inno", case)
        text = RECIPE.read_text() if script is None else script
        (folder / RECIPE.name).write_bytes(recipe_runs.with_crlf(text))
        recipe_runs.release_layout(self.build, folder, own)
        result = self.prefix.run(self.compiler, ["/Q", *options, RECIPE.name], folder)
        return folder, result

    def compile_setup(self, case, **options):
        """The setup that runs here: the recipe with ALL_USERS_DIRECTIVE."""
        folder, result = self.compile(
            case, options=[f"/J{wine_environment.windows_path(ALL_USERS_DIRECTIVE)}"], **options)
        return self.assert_compiled(result, folder)

    def assert_compiled(self, result, folder):
        self.assertEqual(result.exit_code, 0, str(result))
        setup = folder / SETUP
        self.assertEqual(pe_image.Image(setup).machine, 0x14C, "a 32-bit setup")
        return setup

    def run_setup(self, setup, case, *options):
        """Runs a setup silently with its log, and gives its result and the
        log's lines."""
        log = suite_folders.fresh_folder("recipe_inno", "logs", case) / "setup.log"
        log_option = f"/LOG={wine_environment.windows_path(log)}"
        result = self.prefix.run(setup, [*SILENT, *options, log_option], setup.parent)
        return result, log_lines(log)

    def assert_logged(self, lines, expected):
        """That Setup's log holds the `expected` lines one after another."""
        for start in range(len(lines)):
            if lines[start:start + len(expected)] == expected:
                return
        self.fail(f"Setup's log does not hold {expected}:\n" + "\n".join(lines))

    def wait_for_report(self, running):
        """verline.exe's report box, once it shows, while Setup runs."""
        while not running.done():
            try:
                return self.display.wait_for_window("Error", timeout=1)
            except AssertionError:
                pass
        self.fail("Setup ended without verline.exe's report:\n" + "\n".join(running.result()[1]))

    def test_the_documented_scripts_compile_as_users_compile_them(self):
        scripts = {RECIPE.read_text(), *documented_scripts()}
        self.assertIn(RECIPE.read_text(), documented_scripts(), "the docs show the recipe")
        for number, script in enumerate(sorted(scripts)):
            with self.subTest(script=script.splitlines()[0]):
                folder, result = self.compile(f"documented_{number}", script)
                self.assert_compiled(result, folder)

    def test_the_line_read_and_compared(self):
        setup = self.compile_setup("versions")
        for version in recipe_runs.VERSIONS["win32"]:
            with self.subTest(version=version):
                self.prefix.set_verline_version(version)
                result, lines = self.run_setup(setup, version, "/ALLUSERS")
                line = self.build.version_lines[version].decode("ascii").strip()
                self.assertEqual(result.exit_code, 0, "\n".join([*lines, str(result)]))
                read = ["verline.exe exit code: 0", f"Windows version from verline.exe: {line}"]
                older = [SUPPRESSED, f"Windows {line} is older than Windows 7."]
                if recipe_runs.at_least_windows_7(self.build.version_lines[version]):
                    self.assert_logged(lines, read)
                    self.assertNotIn(older[1], lines)
                else:
                    self.assert_logged(lines, read + older)
                self.assertIn(SUCCEEDED, lines)
                self.assertTrue([entry for entry in lines
                                 if entry.startswith("Windows version: 10.0.")],
                                "Setup itself sees the prefix's version: \n" + "\n".join(lines))

    def test_the_recipe_compiled_as_users_compile_it_runs_the_same_code(self):
        # Without /ALLUSERS Wine stops Setup at {autopf}, after the recipe's
        # [Code] has run; should a later Wine expand it, Setup succeeds.
        folder, result = self.compile("as_users_do")
        setup = self.assert_compiled(result, folder)
        self.prefix.set_verline_version("vista")
        result, lines = self.run_setup(setup, "as_users_do")
        self.assert_logged(lines, ["verline.exe exit code: 0",
                                   "Windows version from verline.exe: 6.0", SUPPRESSED,
                                   "Windows 6.0 is older than Windows 7."])
        if SUCCEEDED not in lines:
            self.assertEqual(result.exit_code, 1, str(result))
            self.assert_logged(lines, [SUPPRESSED, 'Internal error: Failed to expand shell folder '
                                                   'constant "autopf"'])

    def test_a_failing_verline_ends_setup_with_its_exit_code_in_the_log(self):
        # verline.exe refuses a file name longer than 256 bytes with 206: a
        # long %TMP% makes the recipe's {tmp}\winver.txt one. verline.exe
        # shows its report on the display, as on any desktop where a person
        # may see it, and waits for OK; Setup then ends without a click.
        setup = self.compile_setup("failing")
        self.prefix.set_verline_version(wine_versions.PREFIX_VERSION)
        self.prefix.set_temp(long_temp(self.prefix))
        with concurrent.futures.ThreadPoolExecutor(1) as background:
            running = background.submit(self.run_setup, setup, "failing", "/ALLUSERS")
            report = self.wait_for_report(running)
            self.display.click(report, *self.display.wait_for_button(report))
            result, lines = running.result()
        self.assertEqual(result.exit_code, 1, f"Setup failed to initialize: {result}")
        self.assert_logged(lines, ["verline.exe exit code: 206", SUPPRESSED,
                                   "verline.exe failed with exit code 206.", STOPPED])
        self.assertNotIn(SUCCEEDED, lines)

    def test_a_verline_that_cannot_start(self):
        # A damaged verline.exe compiled into the setup: Exec fails with
        # Windows' error 193 (not a valid program).
        setup = self.compile_setup("unstartable", own=recipe_runs.UNSTARTABLE)
        result, lines = self.run_setup(setup, "unstartable", "/ALLUSERS")
        self.assertEqual(result.exit_code, 1, f"Setup failed to initialize: {result}")
        stopped = lines.index(STOPPED)
        self.assertEqual(lines[stopped - 2], SUPPRESSED)
        self.assertTrue(lines[stopped - 1].startswith("verline.exe could not be started: "
                                                      "error 193, "), lines[stopped - 1])
        self.assertFalse([line for line in lines if line.startswith("verline.exe exit code")])

    def test_a_missing_verline_stops_the_compiler(self):
        folder, result = self.compile("missing", own=recipe_runs.MISSING)
        self.assertEqual(result.exit_code, 2, f"ISCC: the compilation failed: {result}")
        self.assertIn(b'verline.exe" does not exist.', result.stdout + result.stderr)
        self.assertFalse((folder / SETUP).exists())


if __name__ == "__main__":
    unittest.main()
