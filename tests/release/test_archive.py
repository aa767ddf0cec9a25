"""scripts/release.sh, run in two copies of the sources that lie in different
folders, with other file times, another umask and another time zone, and
started seconds apart: both write the same archive and checksums, byte for
byte, and the archive holds the shipped programs as the builds made them,
README.txt (with each program's table of error sites) and LICENSE.txt with
CR LF line ends, and each program's symbol file, whose code is the
program's own."""

import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

import sources
from sources import PROGRAMS, SOURCE_DIR, copy_sources, error_sites, release

# Each program's symbol file in the archive: its name there, and the build.
SYMBOL_FILES = {name.removesuffix(".exe") + ".dbg": preset for name, preset in PROGRAMS.items()}
MEMBERS = [*PROGRAMS, "README.txt", "LICENSE.txt", *SYMBOL_FILES]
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

    def test_the_checksums_cover_the_archive_and_the_programs_unpacked_beside_it(self):
        folder = self.work / "unpacked"
        shutil.copytree(self.output(self.trees[0]), folder)
        with zipfile.ZipFile(folder / self.name) as archive:
            archive.extractall(folder)
        digest = hashlib.sha256((folder / self.name).read_bytes()).hexdigest()
        lines = (folder / release.CHECKSUMS).read_text().splitlines()
        self.assertEqual(lines[0], f"{digest}  {self.name}")
        self.assertEqual([line.split("  ")[1] for line in lines], [self.name, *PROGRAMS])
        check = subprocess.run(["sha256sum", "--check", "--strict", release.CHECKSUMS],
                               cwd=folder, capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout, "".join(f"{name}: OK\n" for name in [self.name, *PROGRAMS]))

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
                error_sites.check_same_code(error_sites.Image(unpacked / program),
                                            error_sites.Image(unpacked / symbols))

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
        self.assertTrue(text.startswith(f"verline {self.version}\r\n"))
        for heading in ("USAGE", "Exit codes", "The error report", "RECIPES"):
            self.assertIn(f"\r\n{heading}\r\n", text)
        self.assertIn('    C:\\> start /wait verline.exe "%TEMP%\\winver.txt"\r\n', text)
        for program, preset in PROGRAMS.items():
            sites = error_sites.read_table(self.trees[0] / "build" / preset / "verline.sites.tsv")
            self.assertEqual([site["check"] for site in sites], ["open", "line", "close", "memory"])
            table = text[text.index(f"\r\n{program} detects its own errors at these addresses:"):]
            for site in sites:
                with self.subTest(program=program, site=site["check"]):
                    self.assertRegex(table, re.compile(
                        rf"^{site['offset']}  {site['step']} +\S", re.MULTILINE))
        for path, recipe in sources.recipe_files().items():
            with self.subTest(recipe=path):
                self.assertIn(sources.as_plain_text_block(recipe), text)


if __name__ == "__main__":
    unittest.main()
