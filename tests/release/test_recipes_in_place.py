"""The release as a Windows administrator meets it: scripts/release.sh run in
a copy of the sources, its archive downloaded into a folder whose name holds
an & and brackets and unpacked as Explorer's "Extract All" unpacks it, into
a folder named after the archive (verline-VERSION) beside it; then each
recipe run where the archive put it, by its real client under Wine, with
nothing copied or moved: the batch file by cmd, the NSIS script built by
makensis and its installer run, the Inno Setup script compiled by ISCC and
its setup run. Each must find the program that runs there: the 32-bit one
in a 32-bit Windows, x64\\verline.exe in a 64-bit Windows that runs no
32-bit programs.

PowerShell has no client on this machine (Wine brings no Windows PowerShell,
and the PowerShell for Linux has no Windows programs to start), so its
recipe is read rather than run: the programs it names, relative to its own
folder, are in the unpacked archive there."""

import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import pe_image
import recipe_runs
import sources
from sources import copy_sources, release_readme
import suite_folders
import test_recipe_inno
import test_recipe_nsis
import time_limits
import wine_environment
import wine_routes
import x_display

# The Windows version that verline.exe alone is given in these runs, and the
# version lines of the builds for it.
VERSION = "win7"
# The folder the archive is downloaded into, whose name holds what cmd reads
# as syntax, as an administrator's may: each recipe runs below it.
DOWNLOAD = "R&D Tools (x86)"
REPORT_SCRIPT = test_recipe_nsis.REPORT_SCRIPT


def in_archive(recipe):
    """Where the archive puts a recipe of recipes/, as a path relative to
    the unpacked folder."""
    return pathlib.PurePosixPath(release_readme.recipe_in_archive(f"recipes/{recipe}"))


class RecipesInPlaceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="verline-unpacked-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        tree = cls.work / "sources"
        copy_sources(tree)
        made = time_limits.run(["scripts/release.sh"], time_limits.BUILD, cwd=tree,
                               stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if made.returncode != 0:
            raise AssertionError(f"scripts/release.sh failed ({made.returncode}):\n"
                                 f"{made.stdout}{made.stderr}")
        cls.name = f"verline-{sources.project_version()}"
        cls.archive = tree / "build" / "release" / f"{cls.name}.zip"

    def unpacked(self, case):
        """The archive downloaded into a folder of its own (DOWNLOAD) and
        unpacked there as Explorer's Extract All does: the folder of the
        files."""
        download = suite_folders.fresh_folder("release_recipes_in_place", case) / DOWNLOAD
        download.mkdir()
        shutil.copyfile(self.archive, download / self.archive.name)
        folder = download / self.name
        with zipfile.ZipFile(download / self.archive.name) as archive:
            archive.extractall(folder)
        return folder

    def prefix(self, build, name, display=None):
        """A prefix of its own for `build`: a 64-bit one runs no 32-bit
        programs, as the recipes see it."""
        prefix = recipe_runs.Prefix(self, build, f"release_{name}", display)
        if build.name == "win64":
            prefix.without_32_bit_programs()
        return prefix

    def test_the_batch_file(self):
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                folder = self.unpacked(f"batch_{build.name}")
                temp = folder.parent / "temp"
                temp.mkdir()
                prefix = self.prefix(build, "batch")
                prefix.set_temp(temp)
                prefix.set_verline_version(VERSION)
                line = build.version_lines[VERSION]
                batch = folder / in_archive("winver.bat")
                # Run from its folder: `cmd /c` would take a quoted path with
                # an & apart (see test_recipe_batch).
                result = prefix.run("cmd", [], batch.parent,
                                    command_line=f"cmd /c {batch.name}".encode("ascii"))
                self.assertEqual(result.exit_code, 0, str(result))
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.stdout.decode("ascii"),
                                 f"Windows version {line.decode('ascii').strip()}\r\n"
                                 "Windows 7 or later\r\n")
                self.assertEqual((temp / "winver.txt").read_bytes(), line)

    def test_the_nsis_installer(self):
        """Built in the unpacked folder for each build's NSIS target, with
        the end-to-end tests' report section after the recipe, and run
        silently."""
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                script = self.unpacked(f"nsis_{build.name}") / in_archive("installer.nsi")
                report = script.parent / "report.txt"
                target = test_recipe_nsis.TARGETS[build.name]
                options = [f"-XTarget {target}"] if target else []
                built = time_limits.run(
                    ["makensis", "-V2", *options,
                     f"-DREPORT_FILE={wine_environment.windows_path(report)}", script.name,
                     f"-X!include {REPORT_SCRIPT}"], time_limits.QUICK,
                    cwd=script.parent, stdin=subprocess.DEVNULL, capture_output=True)
                self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
                installer = script.parent / test_recipe_nsis.INSTALLER
                self.assertEqual(pe_image.Image(installer).machine,
                                 pe_image.Image(build.verline).machine)
                prefix = self.prefix(build, "nsis")
                prefix.set_verline_version(VERSION)
                result = prefix.run(installer, ["/S"], script.parent)
                self.assertEqual(result.exit_code, 0, str(result))
                line = build.version_lines[VERSION].rstrip(b"\r\n")
                self.assertEqual(report.read_bytes(), line + b" 0 0")

    def test_the_inno_setup_script(self):
        """Compiled in the unpacked folder by ISCC, with the end-to-end
        tests' directive before it that lets the setup run for all users
        under Wine (see test_recipe_inno), and the setup run silently on a
        virtual display. Setup is a 32-bit program."""
        build = wine_routes.BUILDS["win32"]
        if build not in wine_routes.builds():
            self.skipTest(f"ISCC and Setup are 32-bit programs, and no 32-bit Wine starts "
                          f"here: {wine_routes.wine32_refusal()}")
        fetched = time_limits.run([str(test_recipe_inno.FETCH)], time_limits.QUICK,
                                  capture_output=True, text=True)
        self.assertEqual(fetched.returncode, 0, fetched.stderr[-2000:])
        display = self.enterContext(x_display.VirtualDisplay())
        prefix = self.prefix(build, "inno", display.name)
        prefix.set_version(test_recipe_inno.INSTALLER_VERSION)
        prefix.set_verline_version(VERSION)
        folder = self.unpacked("inno")
        script = folder / in_archive("setup.iss")
        temp = folder.parent / "temp"
        temp.mkdir()
        prefix.set_temp(temp)
        directive = wine_environment.windows_path(test_recipe_inno.ALL_USERS_DIRECTIVE)
        compiled = prefix.run(fetched.stdout.strip(), ["/Q", f"/J{directive}", script.name],
                              script.parent)
        self.assertEqual(compiled.exit_code, 0, str(compiled))
        log = folder.parent / "setup.log"
        result = prefix.run(script.parent / test_recipe_inno.SETUP,
                            [*test_recipe_inno.SILENT, "/ALLUSERS",
                             f"/LOG={wine_environment.windows_path(log)}"], script.parent)
        lines = test_recipe_inno.log_lines(log)
        self.assertEqual(result.exit_code, 0, "\n".join([*lines, str(result)]))
        line = build.version_lines[VERSION].decode("ascii").strip()
        self.assertIn(f"Windows version from verline.exe: {line}", lines)
        self.assertIn(test_recipe_inno.SUCCEEDED, lines)

    def test_the_powershell_script_names_programs_beside_itself(self):
        """Read, not run (see above): each path the script joins to its own
        folder is a program of the unpacked archive."""
        script = self.unpacked("powershell") / in_archive("winver.ps1")
        named = re.findall(r"Join-Path \$here '([^']+)'", script.read_text(encoding="ascii"))
        self.assertEqual(sorted(named), ["verline.exe", "x64\\verline.exe"])
        for name in named:
            with self.subTest(program=name):
                program = script.parent / pathlib.PureWindowsPath(name).as_posix()
                self.assertTrue(program.is_file(), f"{program} is missing")
                self.assertTrue(program.read_bytes().startswith(b"MZ"), program)


if __name__ == "__main__":
    unittest.main()
