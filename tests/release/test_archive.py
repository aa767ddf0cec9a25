"""scripts/release.sh, run in two copies of the sources that lie in different
folders, with other file times, another umask and another time zone, and
started seconds apart: both write the same archive and checksums, byte for
byte, and the archive holds the shipped program as the build made it,
README.txt (with the table of the program's error sites) and LICENSE.txt
with CR LF line ends, and the program's symbol file, whose code is the
program's own."""

import hashlib
import os
import pathlib
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

import sources
from sources import SOURCE_DIR, error_sites, release

MEMBERS = ["verline.exe", "README.txt", "LICENSE.txt", "verline.dbg"]
# Enough for a ZIP time stamp (2-second steps) taken at the run to differ.
SECONDS_APART = 3
OLD_FILE_TIME = 978307200  # 2001-01-01


def copy_sources(destination):
    """The source tree without its builds and its repository."""
    shutil.copytree(SOURCE_DIR, destination,
                    ignore=lambda folder, names: [n for n in names if
                                                  folder == str(SOURCE_DIR) and
                                                  n in ("build", ".git")])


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

    def test_the_checksums_cover_the_archive(self):
        folder = self.output(self.trees[0])
        digest = hashlib.sha256((folder / self.name).read_bytes()).hexdigest()
        self.assertEqual((folder / release.CHECKSUMS).read_text(), f"{digest}  {self.name}\n")
        check = subprocess.run(["sha256sum", "--check", "--strict", release.CHECKSUMS],
                               cwd=folder, capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout, f"{self.name}: OK\n")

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

    def test_the_program_is_the_build_s_own(self):
        for tree in self.trees:
            with self.subTest(tree=str(tree)):
                self.assertEqual(self.member(tree, "verline.exe"),
                                 (tree / "build" / "win32" / "verline.exe").read_bytes())
        shipped = SOURCE_DIR / "build" / "win32" / "verline.exe"
        self.assertEqual(self.member(self.trees[0], "verline.exe"), shipped.read_bytes(),
                         f"the archive's program differs from {shipped}")
        self.assertTrue(self.member(self.trees[0], "verline.exe").startswith(b"MZ"))

    def test_the_symbol_file_is_the_build_s_own_with_the_program_s_code(self):
        self.assertEqual(self.member(self.trees[0], "verline.dbg"),
                         (self.trees[0] / "build" / "win32" / "verline.dbg").read_bytes())
        unpacked = self.work / "unpacked"
        unpacked.mkdir(exist_ok=True)
        for name in ("verline.exe", "verline.dbg"):
            (unpacked / name).write_bytes(self.member(self.trees[1], name))
        error_sites.check_same_code(error_sites.Image(unpacked / "verline.exe"),
                                    error_sites.Image(unpacked / "verline.dbg"))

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
        sites = error_sites.read_table(self.trees[0] / "build" / "win32" / "verline.sites.tsv")
        self.assertEqual([site["check"] for site in sites], ["open", "line", "close", "memory"])
        for site in sites:
            with self.subTest(site=site["check"]):
                self.assertRegex(text, rf"\r\n{site['offset']}  {site['step']} +\S")
        for path, recipe in sources.recipe_files().items():
            with self.subTest(recipe=path):
                self.assertIn(sources.as_plain_text_block(recipe), text)


if __name__ == "__main__":
    unittest.main()
