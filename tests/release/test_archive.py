"""scripts/release.sh, run in two copies of the sources that lie in different
folders, with other file times, another umask and another time zone, and
started seconds apart: both write the same archive and checksums, byte for
byte, and the archive holds the shipped programs as the builds made them,
README.txt (with each program's table of error sites), LICENSE.txt and the
recipes with CR LF line ends, each program's symbol file, whose code is the
program's own, and a SHA256SUMS of those files. The SHA256SUMS beside it
covers the archive. The checks that docs/building.md and docs/download.md
show work as they say: on the release folder, on the download, and in the
folder that Explorer unpacks the archive into, where they find a changed or
missing file."""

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

import pe_image
import sources
import time_limits
from sources import PROGRAMS, SOURCE_DIR, copy_sources, error_sites, release, release_readme

# Each program's symbol file in the symbols archive: its name there, and the
# build.
SYMBOL_FILES = {name.removesuffix(".exe") + ".dbg": preset for name, preset in PROGRAMS.items()}
# Each recipe's name in the archive: beside the programs.
RECIPES = {path: release_readme.recipe_in_archive(path) for path in sources.recipe_files()}
MEMBERS = [*PROGRAMS, "README.txt", "CHANGELOG.txt", "LICENSE.txt", *RECIPES.values(),
           release.CHECKSUMS]
# The symbols archive's.
SYMBOL_MEMBERS = [*SYMBOL_FILES, release.CHECKSUMS]
# The page that shows how to check the release, and the command it shows.
CHECK_PAGE = "docs/building.md"
CHECK_COMMAND = "sha256sum"
# The page that shows a user how to check the download and the unpacked files.
DOWNLOAD_PAGE = "docs/download.md"
# Enough for a ZIP time stamp (2-second steps) taken at the run to differ.
SECONDS_APART = 3
OLD_FILE_TIME = 978307200  # 2001-01-01
# Files of an earlier release, and its archive unpacked, in the release
# folder before the run.
STALE_FILES = ("verline-0.9.0.zip", "SHA256SUMS", "verline-0.9.0/verline.exe")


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
        # What an earlier release left in the first tree's folder.
        cls.stale = cls.trees[0] / "build" / "release"
        for name in STALE_FILES:
            (cls.stale / name).parent.mkdir(parents=True, exist_ok=True)
            (cls.stale / name).write_bytes(b"an earlier release's\n")
        for path in [cls.trees[1], *cls.trees[1].rglob("*")]:
            os.utime(path, (OLD_FILE_TIME, OLD_FILE_TIME), follow_symlinks=False)
        first = start_release(cls.trees[0], "022", "UTC")
        time.sleep(SECONDS_APART)
        second = start_release(cls.trees[1], "077", "Pacific/Kiritimati")
        for (process, log), tree in zip((first, second), cls.trees):
            status = time_limits.wait(process, time_limits.BUILD, f"scripts/release.sh in {tree}")
            log.close()
            if status != 0:
                output = (tree.parent / "release.log").read_text(errors="replace")
                shutil.rmtree(cls.work)
                raise AssertionError(f"scripts/release.sh in {tree} failed ({status}):\n{output}")
        cls.version = sources.project_version()
        cls.name = f"verline-{cls.version}.zip"
        cls.symbols_name = f"verline-{cls.version}-symbols.zip"
        # Each archive's name, and its files in their order.
        cls.archives = {cls.name: MEMBERS, cls.symbols_name: SYMBOL_MEMBERS}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def output(self, tree):
        return tree / "build" / "release"

    def test_two_runs_write_the_same_bytes(self):
        first, second = (self.output(tree) for tree in self.trees)
        for name in (*self.archives, release.CHECKSUMS):
            with self.subTest(file=name):
                self.assertEqual((first / name).read_bytes(), (second / name).read_bytes())

    def test_the_output_is_the_archive_named_after_the_project_version_and_its_checksums(self):
        """Exactly these files, also in the tree whose folder held an earlier
        release's (STALE_FILES)."""
        self.assertRegex(self.version, r"^\d+\.\d+\.\d+$")
        for tree in self.trees:
            with self.subTest(tree=str(tree)):
                self.assertEqual(sorted(p.name for p in self.output(tree).iterdir()),
                                 sorted([*self.archives, release.CHECKSUMS]))
        self.assertEqual(self.output(self.trees[0]), self.stale)
        self.assertNotIn(b"an earlier release's", (self.stale / release.CHECKSUMS).read_bytes())

    def test_the_checksums_of_the_archives_and_inside_them(self):
        """SHA256SUMS beside the archives holds theirs; each archive's own
        SHA256SUMS, its last file, every other file's."""
        def line(name, data):
            return f"{hashlib.sha256(data).hexdigest()}  {name}\n"

        output = self.output(self.trees[0])
        self.assertEqual((output / release.CHECKSUMS).read_text(),
                         "".join(line(name, (output / name).read_bytes())
                                 for name in self.archives))
        for name, members in self.archives.items():
            with self.subTest(archive=name), zipfile.ZipFile(output / name) as archive:
                self.assertEqual(archive.read(release.CHECKSUMS).decode("ascii"),
                                 "".join(line(member, archive.read(member))
                                         for member in members[:-1]))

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

    def test_the_documented_check_of_the_release_folder(self):
        """The block's commands as the page shows them, run from the root of a
        tree whose build/release is that of a release."""
        (_, made_promises), (command, promised) = self.documented_check()
        made_output = (self.trees[0].parent / "release.log").read_text()
        self.assertTrue(sources.output_promised(made_promises, made_output), made_output)

        root = self.work / "documented-check"
        shutil.copytree(self.output(self.trees[0]), root / "build" / "release")
        check = time_limits.run(["bash", "-c", command], time_limits.QUICK, cwd=root,
                                capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertTrue(sources.output_promised(promised, check.stdout), check.stdout)
        self.assertEqual(check.stdout, "".join(f"{name}: OK\n" for name in self.archives))

    def test_the_check_of_the_unpacked_files(self):
        """The archive downloaded beside SHA256SUMS and unpacked as Explorer's
        Extract All unpacks it, into a folder named after it; then the
        command that the download page shows run in the download's folder
        and in the unpacked one: as unpacked, with a byte appended to
        verline.exe, and with a file missing."""
        (command,) = [block.strip() for block in
                      re.findall(r"^```sh\n(.*?)^```$", sources.page_text(DOWNLOAD_PAGE),
                                 re.MULTILINE | re.DOTALL)
                      if CHECK_COMMAND in block]
        download = self.work / "download"
        shutil.copytree(self.output(self.trees[0]), download)
        unpacked = download / self.name.removesuffix(".zip")
        with zipfile.ZipFile(download / self.name) as archive:
            archive.extractall(unpacked)

        def check(folder):
            return time_limits.run(["bash", "-c", command], time_limits.QUICK, cwd=folder,
                                   capture_output=True, text=True)

        in_download = check(download)
        self.assertEqual(in_download.returncode, 0, in_download.stdout + in_download.stderr)
        self.assertEqual(in_download.stdout, "".join(f"{name}: OK\n" for name in self.archives))
        checked = MEMBERS[:-1]  # all but SHA256SUMS itself
        as_unpacked = check(unpacked)
        self.assertEqual(as_unpacked.returncode, 0, as_unpacked.stdout + as_unpacked.stderr)
        self.assertEqual(as_unpacked.stdout, "".join(f"{name}: OK\n" for name in checked))

        program = unpacked / "verline.exe"
        program.write_bytes(program.read_bytes() + b"\0")
        tampered = check(unpacked)
        self.assertEqual(tampered.returncode, 1, tampered.stdout)
        self.assertIn("verline.exe: FAILED\n", tampered.stdout)

        program.unlink()
        missing = check(unpacked)
        self.assertEqual(missing.returncode, 1, missing.stdout)
        self.assertIn("verline.exe: FAILED open or read\n", missing.stdout)

    def test_the_entries(self):
        """Each archive's files, in their order: the symbol files in the
        symbols archive alone."""
        entries = []
        for name, members in self.archives.items():
            with zipfile.ZipFile(self.output(self.trees[1]) / name) as archive:
                self.assertIsNone(archive.testzip())
                self.assertEqual(archive.comment, b"")
                self.assertEqual(archive.namelist(), members)
                entries += archive.infolist()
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

    def member(self, tree, name, archive_name=None):
        """A file of the main archive, or of the one named."""
        with zipfile.ZipFile(self.output(tree) / (archive_name or self.name)) as archive:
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
                self.assertEqual(self.member(self.trees[0], symbols, self.symbols_name),
                                 (self.trees[0] / "build" / preset / "verline.dbg").read_bytes())
                for name, archive_name in ((program, self.name), (symbols, self.symbols_name)):
                    (unpacked / name).parent.mkdir(parents=True, exist_ok=True)
                    (unpacked / name).write_bytes(self.member(self.trees[1], name, archive_name))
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

    def test_changelog(self):
        text = self.assert_crlf_text(self.member(self.trees[0], "CHANGELOG.txt"))
        self.assertEqual(text, release_readme.changelog_text(self.trees[0]),
                         "CHANGELOG.txt is made from the changelog")
        for name in PROGRAMS:
            digest = hashlib.sha256(self.member(self.trees[0], name)).hexdigest()
            self.assertIn(f'"{name.replace("/", chr(92))}"\r\n    "{digest}"\r\n', text,
                          f"a copy of {name} is found in CHANGELOG.txt by its SHA-256")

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
                text = self.assert_crlf_text(self.member(self.trees[1], RECIPES[path]))
                self.assertEqual(text.replace("\r\n", "\n"), recipe)


if __name__ == "__main__":
    unittest.main()
