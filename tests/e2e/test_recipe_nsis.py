"""The NSIS recipe (recipes/installer.nsi) built into an installer with
makensis, as a user builds it, with the programs laid out beside it as the
release has them; and installers built from it run silently under Wine, each
with the program it chose for its target: what the installer read for each
Windows version that verline.exe alone is given (the installer sees the
prefix's own), the exit code it ends with when verline.exe fails (a target
folder that does not exist) or cannot start, and makensis's refusal when
verline.exe is missing.

An installer built as users build it is a 32-bit program; it carries the
32-bit program and runs in the 32-bit prefix under 32-bit Wine, natively or
through qemu-user. The same recipe built for NSIS's 64-bit target carries the
64-bit program and runs in the 64-bit prefix everywhere. The other build's
place holds a file that cannot start, so an installer that carried the
wrong one fails."""

import shutil
import subprocess
import unittest

import pe_image
import recipe_runs
import suite_folders
import time_limits
import wine_environment
import wine_routes
import wine_versions

RECIPE = recipe_runs.RECIPES / "installer.nsi"
REPORT_SCRIPT = suite_folders.SOURCE_DIR / "tests" / "e2e" / "recipe_report.nsh"
INSTALLER = "example-setup.exe"  # the recipe's OutFile
# NSIS's target for each build: the recipe's own (32-bit) for the 32-bit
# program, the 64-bit one for the 64-bit program.
TARGETS = {"win32": None, "win64": "amd64-unicode"}


def makensis(folder, *options, after=()):
    """Builds the recipe, copied into `folder` beside the verline.exe there,
    with makensis `options` before the script and `after` it. makensis is a
    Linux program: its Linux status is its whole exit code."""
    shutil.copyfile(RECIPE, folder / RECIPE.name)
    return time_limits.run(["makensis", "-V2", *options, RECIPE.name, *after],
                           time_limits.QUICK, cwd=folder, stdin=subprocess.DEVNULL,
                           capture_output=True)


class NsisRecipeTest(unittest.TestCase):
    def assert_built(self, result, folder, build):
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        installer = folder / INSTALLER
        self.assertTrue(installer.read_bytes().startswith(b"MZ"))
        self.assertEqual(pe_image.Image(installer).machine,
                         pe_image.Image(build.verline).machine,
                         "the installer runs where the build's program runs")
        return installer

    def build_installer(self, build, case, winver_file=None, own=recipe_runs.SHIPPED):
        """The test's installer for `build`: the recipe for the build's NSIS
        target, with the build's verline.exe (or what `own` says), and the
        report section after it, writing into the case's folder."""
        folder = suite_folders.fresh_folder("recipe_nsis", build.name, case)
        recipe_runs.release_layout(build, folder, own)
        options = [f"-DREPORT_FILE={wine_environment.windows_path(folder / 'report.txt')}"]
        if TARGETS[build.name] is not None:
            options.insert(0, f"-XTarget {TARGETS[build.name]}")
        if winver_file is not None:
            options.append(f"-DWINVER_FILE={wine_environment.windows_path(winver_file(folder))}")
        result = makensis(folder, *options, after=[f"-X!include {REPORT_SCRIPT}"])
        return folder, self.assert_built(result, folder, build)

    def test_makensis_builds_the_recipe_as_users_do(self):
        build = wine_routes.BUILDS["win32"]
        folder = suite_folders.fresh_folder("recipe_nsis", "as_users_do")
        recipe_runs.release_layout(build, folder)
        installer = self.assert_built(makensis(folder), folder, build)
        self.assertEqual(pe_image.Image(installer).machine, 0x14C, "a 32-bit installer")

    def test_a_missing_verline_stops_makensis(self):
        build = wine_routes.BUILDS["win32"]
        folder = suite_folders.fresh_folder("recipe_nsis", "missing")
        recipe_runs.release_layout(build, folder, recipe_runs.MISSING)
        result = makensis(folder)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(b'File: "verline.exe" -> no files found.', result.stdout + result.stderr)
        self.assertFalse((folder / INSTALLER).exists())

    def installers(self, build):
        """The installers for `build`, built: one for each version, and one
        for each failure with the exit code that the installer ends with."""
        by_version = [(version, *self.build_installer(build, version))
                      for version in recipe_runs.VERSIONS[build.name]]
        failures = [
            ("verline.exe fails: a target folder that does not exist", 3,
             self.build_installer(build, "failing",
                                  winver_file=lambda f: f / "missing" / "winver.txt")),
            # The installer's Abort: NSIS ends with 2.
            ("verline.exe cannot start", 2,
             self.build_installer(build, "unstartable", own=recipe_runs.UNSTARTABLE)),
        ]
        return by_version, failures

    def check_installers(self, build, installers):
        by_version, failures = installers
        prefix = recipe_runs.Prefix(self, build, "recipe_nsis")
        for version, folder, installer in by_version:
            with self.subTest(build=build.name, version=version):
                prefix.set_verline_version(version)
                result = prefix.run(installer, ["/S"], folder)
                self.assertEqual(result.exit_code, 0, str(result))
                line = build.version_lines[version]
                before_7 = 0 if recipe_runs.at_least_windows_7(line) else 1
                self.assertEqual((folder / "report.txt").read_bytes(),
                                 b"%s %d 0" % (line.rstrip(b"\r\n"), before_7))
        prefix.set_verline_version(wine_versions.PREFIX_VERSION)
        for case, exit_code, (folder, installer) in failures:
            with self.subTest(build=build.name, case=case):
                result = prefix.run(installer, ["/S"], folder)
                self.assertEqual(result.exit_code, exit_code, str(result))
                self.assertFalse((folder / "report.txt").exists(),
                                 "the installer quits before its sections")
                self.assertFalse((folder / "missing").exists())

    def test_the_32_bit_installer_with_the_shipped_program(self):
        build = wine_routes.BUILDS["win32"]
        installers = self.installers(build)
        if build not in wine_routes.builds():
            # test_builds checks that only Debian's archive out of reach,
            # outside the project, leaves the shipped program out.
            self.skipTest("the 32-bit installers are built but not run: "
                          f"{wine_routes.wine32_refusal()}")
        self.check_installers(build, installers)

    def test_the_64_bit_installer_with_the_64_bit_program(self):
        build = wine_routes.BUILDS["win64"]
        self.check_installers(build, self.installers(build))


if __name__ == "__main__":
    unittest.main()
