"""scripts/release.sh, run in two copies of the sources that lie in different
folders, with other file times, another umask and another time zone, and
started seconds apart: both write the same archive and checksums, byte for
byte, and the archive holds the shipped programs as the builds made them,
README.txt (with each program's table of error sites), LICENSE.txt and the
recipes with CR LF line ends, and each program's symbol file, whose code is
the program's own. SHA256SUMS covers every file, and the check that
docs/building.md shows works as it says, before and after unpacking."""

import hashlib
import os
import pathlib
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

import pe_image
import sources
from sources import PROGRAMS, SOURCE_DIR, copy_sources, error_sites, release, release_readme

# Each program's symbol file in the archive: its name there, and the build.
SYMBOL_FILES = {name.removesuffix(".exe") + ".dbg": preset for name, preset in PROGRAMS.items()}
RECIPES = list(sources.recipe_files())  # their names in the archive too
MEMBERS = [*PROGRAMS, "README.txt", "LICENSE.txt", *RECIPES, *SYMBOL_FILES]
# The page that shows how to check the release, and the command it shows.
CHECK_PAGE = "docs/building.md"
CHECK_COMMAND = "sha256sum"
# Enough for a ZIP time stamp (2-second steps) taken at the run to differ.
SECONDS_APART = 3
OLD_FILE_TIME = 978307200  # 2001-01-01


def start_release(tree, umask, time_zone):
    env = dict(os.environ, TZ=time_zone)
    log = open(tree.parent / "release.log", "wb")
    return subprocess.Popen(["bash", "-c", f'umask {umask} && exec scripts/release.sh'], cwd=tree,
                            env=env, stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT), log


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="verline-release-"))
        cls.trees = [cls.work / "a" / "sources",
                     cls.work / "second-copy-with-a-longer-path" / "sources"]
        for tree in cls.trees:
            copy_sources(tree)
        for path in [cls.trees[1], *cls.trees[1].rglob("*")]:
            os.utime(path, (OLD_FILE_TIME, OLD_FILE_TIME), follow_symlinks=False)
        first = start_release(cls.trees[0], "022", "UTC")
        time.sleep(SECONDS_APART)
        second = start_release(cls.trees[1], "077", "Pacific/Kiritimati")
        for (process, log), tree in zip((first, second), cls.trees):
            status = process.wait(timeout=540)
            log.close()
            if status != 0:
                output = (tree.parent / "release.log").read_text(errors="replace")
                shutil.rmtree(cls.work)
                raise AssertionError(f"scripts/release.sh in {tree} failed ({status}):\n{output}")
        cls.version = sources.project_version()
        cls.name = f"verline-{cls.version}.zip"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def output(self, tree):
        return tree / "build" / "release"

    def test_two_runs_write_the_same_bytes(self):
        first, second = (self.output(tree) for tree in self.trees)
        for name in (self.name, release.CHECKSUMS):
            with self.subTest(file=name):
                self.assertEqual((first / name).read_bytes(), (second / name).read_bytes())

    def test_the_output_is_the_archive_named_after_the_project_version_and_its_checksums(self):
        self.assertRegex(self.version, r"^\d+\.\d+\.\d+$")
        for tree in self.trees:
            self.assertEqual(sorted(p.name for p in self.output(tree).iterdir()),
                             sorted([self.name, release.CHECKSUMS]))

    def test_the_checksums_cover_the_archive_and_every_file_in_it(self):
        folder = self.work / "unpacked"
        shutil.copytree(self.output(self.trees[0]), folder)
        with zipfile.ZipFile(folder / self.name) as archive:
            archive.extractall(folder)
        digest = hashlib.sha256((folder / self.name).read_bytes()).hexdigest()
        lines = (folder / release.CHECKSUMS).read_text().splitlines()
        self.assertEqual(lines[0], f"{digest}  {self.name}")
        self.assertEqual([line.split("  ")[1] for line in lines], [self.name, *MEMBERS])
        check = subprocess.run(["sha256sum", "--check", "--strict", release.CHECKSUMS],
                               cwd=folder, capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout, "".join(f"{name}: OK\n" for name in [self.name, *MEMBERS]))

    def documented_check(self):
        """The block of commands that shows how to check the release: the
        release made, then the command that checks it."""
        (block,) = [block for block in sources.console_blocks(sources.page_text(CHECK_PAGE))
                    if any(CHECK_COMMAND in command for command, _ in block)]
        (made,) = [(command, promised) for command, promised in block
                   if command == "scripts/release.sh"]
        (check,) = [(command, promised) for command, promised in block
                    if CHECK_COMMAND in command]
        return made, check

    def test_the_documented_check_before_and_after_unpacking(self):
        """The block's commands as the page shows them, run from the root of a
        tree whose build/release is that of a release: first with the archive
        alone beside SHA256SUMS, as downloaded; then with the archive
        unpacked there; then with one unpacked file changed and another one
        missing."""
        (_, made_promises), (command, promised) = self.documented_check()
        made_output = (self.trees[0].parent / "release.log").read_text()
        self.assertTrue(sources.output_promised(made_promises, made_output), made_output)

        root = self.work / "documented-check"
        folder = root / "build" / "release"
        shutil.copytree(self.output(self.trees[0]), folder)

        def check():
            return subprocess.run(["bash", "-c", command], cwd=root, capture_output=True,
                                  text=True, timeout=60)

        downloaded = check()
        self.assertEqual(downloaded.returncode, 0, downloaded.stdout + downloaded.stderr)
        self.assertTrue(sources.output_promised(promised, downloaded.stdout), downloaded.stdout)
        self.assertEqual(downloaded.stdout, f"{self.name}: OK\n")

        with zipfile.ZipFile(folder / self.name) as archive:
            archive.extractall(folder)
        unpacked = check()
        self.assertEqual(unpacked.returncode, 0, unpacked.stdout + unpacked.stderr)
        self.assertEqual(unpacked.stdout, "".join(f"{name}: OK\n"
                                                  for name in [self.name, *MEMBERS]))

        changed, missing = folder / "x64" / "verline.exe", folder / RECIPES[0]
        changed.write_bytes(changed.read_bytes() + b"\0")
        missing.unlink()
        tampered = check()
        self.assertEqual(tampered.returncode, 1, tampered.stdout)
        self.assertIn("x64/verline.exe: FAILED\n", tampered.stdout)
        self.assertNotIn(RECIPES[0], tampered.stdout, "a missing file is no failure")

    def test_the_entries(self):
        path = self.output(self.trees[1]) / self.name
        with zipfile.ZipFile(path) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual(archive.comment, b"")
            entries = archive.infolist()
        self.assertEqual([e.filename for e in entries], MEMBERS)
        for entry in entries:
            with self.subTest(entry=entry.filename):
                self.assertEqual(entry.date_time, release.ENTRY_TIME, "a fixed time")
                self.assertEqual(entry.create_system, 3)
                self.assertEqual(entry.external_attr >> 16, 0o100644, "a fixed mode")
                self.assertEqual(entry.external_attr & 0xFFFF, 0)
                self.assertEqual(entry.extra, b"", "no owner or time fields")
                self.assertEqual(entry.comment, b"")
                self.assertEqual(entry.flag_bits, 0)
                self.assertEqual(entry.compress_type, zipfile.ZIP_DEFLATED)

    def member(self, tree, name):
        with zipfile.ZipFile(self.output(tree) / self.name) as archive:
            return archive.read(name)

    def test_the_programs_are_the_builds_own(self):
        for name, preset in PROGRAMS.items():
            for tree in self.trees:
                with self.subTest(program=name, tree=str(tree)):
                    self.assertEqual(self.member(tree, name),
                                     (tree / "build" / preset / "verline.exe").read_bytes())
            shipped = SOURCE_DIR / "build" / preset / "verline.exe"
            self.assertEqual(self.member(self.trees[0], name), shipped.read_bytes(),
                             f"the archive's {name} differs from {shipped}")
            self.assertTrue(self.member(self.trees[0], name).startswith(b"MZ"))

    def test_the_symbol_files_are_the_builds_own_with_the_programs_code(self):
        unpacked = self.work / "unpacked"
        for (program, preset), symbols in zip(PROGRAMS.items(), SYMBOL_FILES):
            with self.subTest(program=program):
                self.assertEqual(self.member(self.trees[0], symbols),
                                 (self.trees[0] / "build" / preset / "verline.dbg").read_bytes())
                for name in (program, symbols):
                    (unpacked / name).parent.mkdir(parents=True, exist_ok=True)
                    (unpacked / name).write_bytes(self.member(self.trees[1], name))
                error_sites.check_same_code(pe_image.Image(unpacked / program),
                                            pe_image.Image(unpacked / symbols))

    def assert_crlf_text(self, data):
        text = data.decode("ascii")
        self.assertTrue(text.endswith("\r\n"))
        self.assertEqual(text.count("\n"), text.count("\r\n"), "every LF follows a CR")
        self.assertEqual(text.count("\r"), text.count("\r\n"), "every CR comes before an LF")
        return text

    def test_licence(self):
        text = self.assert_crlf_text(self.member(self.trees[0], "LICENSE.txt"))
        self.assertEqual(text.replace("\r\n", "\n"), (SOURCE_DIR / "LICENSE").read_text())
        self.assertTrue(text.startswith("Copyright (C) 2026 the verline developers\r\n"))
        self.assertIn("Permission to use, copy, modify, and/or distribute this software for any"
                      "\r\npurpose with or without fee is hereby granted.", text)

    def test_readme(self):
        text = self.assert_crlf_text(self.member(self.trees[0], "README.txt"))
        tree = self.trees[0]
        sites = [(program, error_sites.read_table(tree / "build" / preset / "verline.sites.tsv"))
                 for program, preset in PROGRAMS.items()]
        for _, rows in sites:
            self.assertEqual([site["check"] for site in rows], ["open", "line", "close", "memory"])
        self.assertEqual(text, release_readme.plain_text(tree, self.version, sites),
                         "README.txt is made from the pages, with the builds' error sites")
        self.assertTrue(text.startswith(f"verline {self.version}\r\n"))
        for program, _ in sites:
            self.assertIn(f'\r\n"{release_readme.archive_name(program)}" detects its own errors',
                          text)

    def test_the_recipes(self):
        for path, recipe in sources.recipe_files().items():
            with self.subTest(recipe=path):
                text = self.assert_crlf_text(self.member(self.trees[1], path))
                self.assertEqual(text.replace("\r\n", "\n"), recipe)


if __name__ == "__main__":
    unittest.main()
