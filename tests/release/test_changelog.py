"""CHANGELOG.md against the release: its top entry must be for the CMake
project's version and give the SHA-256 of each program as built, since a
copy in the field is told by that alone. The release refuses any
difference, and says which; the changelog of the sources describes the
current builds. And CHANGELOG.txt, the archive's plain-text copy: the
title, the first paragraph and every release entry, nothing for those who
make the release, its links as words."""

import hashlib
import pathlib
import re
import shutil
import sys
import tempfile
import unittest

import sources
import time_limits
from sources import PROGRAMS, SOURCE_DIR, markdown_pages, release, release_readme

# Stand-ins for the two programs as built.
BUILT = [("verline.exe", b"the 32-bit program"), ("x64/verline.exe", b"the 64-bit program")]


def digest(data):
    return hashlib.sha256(data).hexdigest()


def changelog(version="1.2.3", rows=None, before=""):
    """A changelog whose top entry is for `version`, with a table of `rows`
    ((name as Windows writes it, SHA-256)), by default those of BUILT, and
    an earlier entry and the size history after it."""
    if rows is None:
        rows = [(name.replace("/", "\\"), digest(data)) for name, data in BUILT]
    table = "".join(f"| `{name}` | `{sha}` |\n" for name, sha in rows)
    return (f"# Changelog\n\n{before}## {version} \u2014 2027-01-02\n\nWhat changed.\n\n"
            f"| Program | SHA-256 |\n|---|---|\n{table}\n"
            f"## 1.0.0 \u2014 2026-12-15\n\n| `verline.exe` | `{'0' * 64}` |\n\n"
            "## Size history\n\n(see below)\n")


class CheckChangelogTest(unittest.TestCase):
    def test_an_entry_that_describes_the_release_passes(self):
        release.check_changelog(changelog(), "1.2.3", BUILT)

    def test_each_difference_is_refused_and_named(self):
        (first, first_sha), (second, second_sha) = [(n.replace("/", "\\"), digest(d))
                                                    for n, d in BUILT]
        cases = [
            ("another version", changelog(version="1.2.2"),
             "its top entry is for 1.2.2, the release is 1.2.3"),
            ("a wrong SHA-256", changelog(rows=[(first, first_sha), (second, "f" * 64)]),
             f"gives {'f' * 64} as the SHA-256 of x64/verline.exe, the build's is "
             f"{second_sha}"),
            ("the two SHA-256 swapped", changelog(rows=[(first, second_sha), (second, first_sha)]),
             f"gives {second_sha} as the SHA-256 of verline.exe, the build's is {first_sha}"),
            ("a program left out", changelog(rows=[(first, first_sha)]),
             f"gives no SHA-256 of x64/verline.exe, which is {second_sha}"),
            ("a program the release does not hold",
             changelog(rows=[(first, first_sha), (second, second_sha),
                             ("arm64\\verline.exe", "e" * 64)]),
             "gives the SHA-256 of arm64/verline.exe, which the release does not hold"),
            ("a section before the entry", changelog(before="## Unreleased\n\nNext.\n\n"),
             "its first heading of a section \\('## Unreleased'\\) is no entry"),
            ("a heading with a hyphen for the dash",
             changelog().replace("## 1.2.3 \u2014", "## 1.2.3 -"),
             "its first heading of a section \\('## 1.2.3 - 2027-01-02'\\) is no entry"),
        ]
        for case, text, message in cases:
            with self.subTest(case=case):
                with self.assertRaisesRegex(SystemExit, message):
                    release.check_changelog(text, "1.2.3", BUILT)

    def test_the_sources_changelog_describes_the_builds(self):
        built = [(name, (sources.build_folder(build) / "verline.exe").read_bytes())
                 for name, build in PROGRAMS.items()]
        release.check_changelog((SOURCE_DIR / release.CHANGELOG).read_text(encoding="utf-8"),
                                sources.project_version(), built)


def changelog_txt(text):
    """CHANGELOG.txt made from a changelog whose text is `text`, beside
    copies of the pages that README.txt is made from."""
    tree = pathlib.Path(tempfile.mkdtemp(prefix="verline-changelog-txt-"))
    try:
        for path in (markdown_pages.README, *release_readme.PAGES):
            (tree / path).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(SOURCE_DIR / path, tree / path)
        (tree / release_readme.CHANGELOG).write_text(text, encoding="utf-8")
        return release_readme.changelog_text(tree)
    finally:
        shutil.rmtree(tree)


class ChangelogTxtTest(unittest.TestCase):
    def test_the_sources_changelog_in_plain_text(self):
        text = release_readme.changelog_text(SOURCE_DIR)
        lines = text.split("\r\n")
        self.assertEqual(lines[:2], ["Changelog", "========="])
        self.assertEqual(lines[-1], "", "the last line ends with CR LF")
        for number, line in enumerate(lines, start=1):
            self.assertNotIn("\n", line, f"line {number}: LF without CR")
            self.assertTrue(line.isascii() and line.isprintable(), f"line {number}: {line!r}")
            self.assertLessEqual(len(line), release_readme.WIDTH, f"line {number}: {line!r}")
            self.assertNotRegex(line, r"`|\]\(|^#|\|", f"line {number}: Markdown left over")
        page = markdown_pages.Page.read(SOURCE_DIR, release.CHANGELOG)
        entries = [section.heading.replace("\u2014", "--") for section in page.sections
                   if release_readme.CHANGELOG_ENTRY.fullmatch(section.heading)]
        headings = [line for line, under in zip(lines, lines[1:])
                    if line and under == "=" * len(line)]
        self.assertEqual(headings, ["Changelog", *entries])
        flowing = " ".join(text.split())
        for left_out in ("Size history", "scripts/", "CMakeLists.txt", ".md"):
            self.assertNotIn(left_out, flowing)
        # The link to the page that tells a copy by its SHA-256 names the
        # section of README.txt that holds it.
        self.assertIn('by its SHA-256 ("Which release a copy is" in README.txt).', flowing)
        readme = release_readme.plain_text(SOURCE_DIR, "0.0.0", sources.error_site_tables())
        self.assertIn("\r\nWhich release a copy is\r\n-----", readme)
        _, hashes = release.changelog_entry(
            (SOURCE_DIR / release.CHANGELOG).read_text(encoding="utf-8"))
        for name, digest in hashes.items():
            with self.subTest(program=name):
                # Each on a line of its own, whole, after the program's name.
                self.assertRegex(text, rf'\r\n"{re.escape(name.replace("/", chr(92)))}"\r\n'
                                       rf' +"{digest}"\r\n')

    def test_the_entries_alone_and_all_of_them(self):
        text = changelog_txt(
            "# Changelog\n\nWhat an entry holds.\n\nFor those who release.\n\n"
            "## 1.1.0 \u2014 2027-01-02\n\nNewer.\n\n### Details\n\nUnder the entry.\n\n"
            "## Unreleased notes\n\nNot an entry.\n\n### Under it\n\nNor this.\n\n"
            "## 1.0.0 \u2014 2026-12-15\n\nOlder.\n\n## Size history\n\nSizes.\n")
        self.assertEqual(text.split("\r\n"), [
            "Changelog", "=========", "", "What an entry holds.", "", "",
            "1.1.0 -- 2027-01-02", "===================", "", "Newer.", "",
            "Details", "-------", "", "Under the entry.", "", "",
            "1.0.0 -- 2026-12-15", "===================", "", "Older.", ""])

    def test_refused(self):
        # (what, the changelog, what the refusal says)
        cases = [
            ("no entry", "# Changelog\n\nWhat an entry holds.\n\n## Size history\n\nSizes.\n",
             "has no release entry"),
            ("a link to a page that README.txt does not hold",
             "# Changelog\n\nWhat.\n\n## 1.0.0 \u2014 2026-12-15\n\n"
             "See [building](docs/building.md).\n", "leads to what README.txt does not hold"),
            ("a letter that ASCII lacks", "# Changelog\n\nWhat.\n\n## 1.0.0 \u2014 2026-12-15\n\n"
             "For \u0141ukasz.\n", "no ASCII form"),
        ]
        for what, text, refusal in cases:
            with self.subTest(what):
                with self.assertRaisesRegex(ValueError, re.escape(refusal)):
                    changelog_txt(text)


class RefusedReleaseTest(unittest.TestCase):
    def test_a_release_the_changelog_does_not_describe_writes_nothing(self):
        """release.py with the sources' changelog and a program as built
        that is not the one it describes: it ends with a message that names
        the program, and the output folder stays empty."""
        work = pathlib.Path(tempfile.mkdtemp(prefix="verline-changelog-"))
        self.addCleanup(shutil.rmtree, work)
        arguments = ["--version", sources.project_version(), "--source", str(SOURCE_DIR),
                     "--output", str(work / "release")]
        for name, build in PROGRAMS.items():
            program = sources.build_folder(build) / "verline.exe"
            if name == "x64/verline.exe":
                program = work / "changed.exe"
                program.write_bytes(b"MZ, not the build's program")
            arguments += ["--program", f"{name}={program}", "--built", f"{name}={program}"]
        refused = sources.script("release.py", *arguments)
        self.assertEqual(refused.returncode, 1, refused.stdout + refused.stderr)
        self.assertRegex(refused.stderr, r"CHANGELOG.md does not describe this release: its top "
                                         r"entry gives [0-9a-f]{64} as the SHA-256 of "
                                         r"x64/verline.exe, the build's is [0-9a-f]{64}\n")
        self.assertNotIn("SHA-256 of verline.exe", refused.stderr)
        self.assertEqual(list((work / "release").glob("*")), [])


class ReleaseNotesTest(unittest.TestCase):
    """The forge's release job takes its notes from scripts/release_notes.py,
    which refuses a tag that is not the top entry's."""

    def notes(self, tag):
        return time_limits.run([sys.executable, str(SOURCE_DIR / "scripts" / "release_notes.py"),
                                tag], time_limits.QUICK, capture_output=True, text=True)

    def test_the_tag_of_the_top_entry_gives_its_text(self):
        version, body = release.changelog_top_entry(
            (SOURCE_DIR / "CHANGELOG.md").read_text(encoding="utf-8"))
        result = self.notes(f"v{version}")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, body.strip() + "\n")
        self.assertIn(release.changelog_entry(SOURCE_DIR.joinpath("CHANGELOG.md").read_text(
            encoding="utf-8"))[1]["verline.exe"], result.stdout, "the programs' SHA-256")

    def test_another_tag_is_refused(self):
        version, _ = release.changelog_top_entry(
            (SOURCE_DIR / "CHANGELOG.md").read_text(encoding="utf-8"))
        for tag in (version, f"v{version}.1", "v0.0.1"):
            with self.subTest(tag=tag):
                result = self.notes(tag)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stdout, "")
                self.assertIn(f"the tag {tag} is not that of the top entry", result.stderr)


if __name__ == "__main__":
    unittest.main()
