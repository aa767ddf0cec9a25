"""The release's README.txt as scripts/release_readme.py makes it from the
documentation, with the builds' tables of error sites: plain ASCII text for
a Windows user, with the usage, the exit codes, the errors and the recipes'
notes, its literals in quotes, which names each recipe by its file in the
archive and nothing that the archive does not hold; and what the maker
refuses, on copies of the pages with a fault put in: among them a letter
that ASCII lacks, which it would have to replace by another."""

import pathlib
import re
import shutil
import tempfile
import unittest

import sources
from sources import SOURCE_DIR, markdown_pages, release_readme

# What README.txt must not speak of: the archive holds none of it.
NOT_IN_THE_ARCHIVE = {
    r"\bbuild/": "the build tree",
    r"\bscripts/": "the scripts of the sources",
    r"\btests/|\bthe (project's |end-to-end )?tests\b|\bctest\b": "the project's tests",
    r"\bdocs/|\.md\b": "the pages of the sources",
    r"\.png\b|\bpicture\b": "a picture",
    r"\bDebian\b|\bapt\b": "the build machine's system",
    r"\bWine\b|\bqemu\b": "what the tests run on",
}
# Markdown that plain text must not keep.
MARKUP = (r"`\w[^`]*`", r"\]\(", "<!--", "<img", r"\|", r"\*\*")


def readme_txt(source_dir=SOURCE_DIR):
    return release_readme.plain_text(source_dir, "0.0.0", sources.error_site_tables())


class ReadmeTxtTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = readme_txt()
        cls.lines = cls.text.split("\r\n")

    def test_plain_ascii_text_with_crlf_line_ends(self):
        self.assertTrue(self.text.startswith("verline 0.0.0\r\n=============\r\n"))
        self.assertEqual(self.lines[-1], "", "the last line ends with CR LF")
        for number, line in enumerate(self.lines, start=1):
            self.assertNotIn("\n", line, f"line {number}: LF without CR")
            self.assertNotIn("\r", line, f"line {number}: CR without LF")
            self.assertTrue(line.isascii() and line.isprintable(), f"line {number}: {line!r}")
            if line.startswith("    "):
                continue  # code, as it stands in the pages
            self.assertLessEqual(len(line), release_readme.WIDTH, f"line {number}: {line!r}")
            for markup in MARKUP:
                self.assertNotRegex(line, markup, f"line {number}: Markdown left over")

    def test_tables_set_as_columns_line_up(self):
        # Each table set in columns has a rule of dashes under its header, a
        # run of dashes for each column; every line of it, the continued ones
        # too, has its last column's text start where that column's run does.
        tables = 0
        for number, rule in enumerate(self.lines):
            if not re.fullmatch(r"-+(  -+)+", rule):
                continue
            tables += 1
            last = rule.rindex("  ") + 2
            table = [self.lines[number - 1]]
            for line in self.lines[number + 1:]:
                if not line:
                    break
                table.append(line)
            for line in table:
                with self.subTest(line=line):
                    self.assertEqual(line[last - 2:last], "  ")
                    self.assertNotEqual(line[last:last + 1], " ")
        self.assertTrue(tables, "README.txt sets some tables in columns")

    def headings(self):
        """README.txt's headings: each line that a line of its own underlines."""
        return [line for line, under in zip(self.lines, self.lines[1:])
                if line and re.fullmatch(r"[=~-]+", under) and len(under) == len(line)]

    def test_the_sections_it_holds_and_those_it_leaves_out(self):
        headings = self.headings()
        for path in (markdown_pages.README, *release_readme.PAGES):
            page = markdown_pages.Page.read(SOURCE_DIR, path)
            left_out = release_readme.LEFT_OUT.get(path, ())
            # README.md's title is README.txt's; its sections, and the
            # other pages' titles, are chapters, in capitals.
            chapter_level = 2 if path == markdown_pages.README else 1
            for section in page.sections:
                if section.level < chapter_level:
                    continue
                shown = (section.heading.upper() if section.level == chapter_level
                         else section.heading)
                with self.subTest(page=path, section=section.heading):
                    if section.heading in left_out:
                        self.assertNotIn(shown, headings)
                    else:
                        self.assertIn(shown, headings)
        for chapter in ("USAGE", "EXIT CODES", "WHEN IT FAILS", "THE RELEASE ARCHIVE",
                        "Checking the download", "ERRORS", "What to do", "The report",
                        "RECIPES", "Names outside the code page", "At the command prompt"):
            self.assertIn(chapter, headings)

    def test_it_names_nothing_that_the_archive_does_not_hold(self):
        for pattern, what in NOT_IN_THE_ARCHIVE.items():
            with self.subTest(what):
                self.assertIsNone(re.search(pattern, self.text), f"README.txt speaks of {what}")

    def test_it_names_each_recipe_by_its_file_in_the_archive(self):
        for path in sources.recipe_files():
            with self.subTest(recipe=path):
                windows_name = path.replace("/", "\\")
                self.assertIn(f'The recipe is the file "{windows_name}" of the archive.', self.text)
                self.assertEqual(self.text.count(f'The recipe is the file "{windows_name}" '), 1)
        # The recipes' own text is in their files, not here.
        self.assertNotIn("set /p WINVER", self.text)

    def test_literals_keep_their_marks(self):
        # Every code span of the parts that README.txt holds stands there in
        # quotes, so that no literal runs into the prose around it: the
        # messages that end in a full stop or a colon, and those with
        # blanks, most of all.
        flowing = " ".join(self.text.split())
        unmarked = []
        for page in release_readme.read_pages(SOURCE_DIR, sources.error_site_tables()):
            for _, section in release_readme.kept_sections(page):
                prose = " ".join(line for line in section.lines
                                 if not line.startswith(("    ", "<!--", "<img ")))
                prose = prose.split("```")[::2]  # the text outside fenced blocks
                for match in markdown_pages.CODE_SPAN.finditer(" ".join(prose)):
                    code = " ".join(release_readme.ascii_form(match.group(2)).split())
                    if f'"{code}"' not in flowing and f"'{code}'" not in flowing:
                        unmarked.append(f"{page.path}: {code}")
        self.assertEqual(unmarked, [], "literals not in quotes")
        for marked in ('"C:\\Tools\\verline.exe could not be started:" and .NET\'s message',
                       'the box "verline.exe failed with exit code 3." (not in a silent',
                       '\'File: "verline.exe" -> no files found.\', exit code 1'):
            self.assertIn(marked, flowing)

    def test_a_sentence_about_a_letter_outside_ascii_stays_true(self):
        # The pages speak of the L with stroke, which ASCII lacks: the
        # sentence must not need the letter itself, as an example name with
        # it would, turned into a plain L by the conversion.
        flowing = " ".join(self.text.split())
        self.assertIn("The L with stroke (U+0141) becomes a plain L, so that a user's folder "
                      "whose name holds it", flowing)
        self.assertNotIn("Lukasz", flowing)

    def test_it_tells_how_to_check_the_download_on_windows(self):
        self.assertRegex(self.text, r"\r\n    certutil -hashfile verline-[\d.]+\.zip SHA256\r\n")
        self.assertRegex(self.text, r"\r\n    Get-FileHash -Algorithm SHA256 verline-[\d.]+\.zip\r\n")

    def test_the_tables_of_error_sites(self):
        for program, rows in sources.error_site_tables():
            with self.subTest(program=program):
                windows_name = program.replace("/", "\\")
                start = self.text.index(f'\r\n"{windows_name}" detects its own errors at these '
                                        f'addresses:\r\n')
                table = self.text[start:self.text.index("\r\n\r\n\r\n", start)]
                for row in rows:
                    self.assertRegex(table, re.compile(
                        rf"^{row['offset']}  {row['step']} +\S", re.MULTILINE))


class RefusedPagesTest(unittest.TestCase):
    """The maker refuses pages that would make README.txt speak of what it
    does not hold: each case puts one fault into copies of the pages."""

    def setUp(self):
        self.tree = self.copy_of_the_pages()

    def copy_of_the_pages(self):
        tree = pathlib.Path(tempfile.mkdtemp(prefix="verline-readme-txt-"))
        self.addCleanup(shutil.rmtree, tree)
        for path in markdown_pages.page_paths(SOURCE_DIR):
            (tree / path).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(SOURCE_DIR / path, tree / path)
        return tree

    def change(self, path, old, new):
        page = self.tree / path
        text = page.read_text(encoding="utf-8")
        self.assertTrue(old in text, f"{path} no longer holds {old!r}: the case needs another")
        page.write_text(text.replace(old, new, 1), encoding="utf-8")

    def test_the_unchanged_copies_are_taken(self):
        self.assertEqual(readme_txt(self.tree), readme_txt())

    def test_faults(self):
        usage = "## Usage\n"
        # (what, page, text replaced, its replacement, what the refusal says)
        cases = [
            ("a link to a section left out", "README.md", usage,
             usage + "\nSee [building](#building).\n", "leads to what README.txt does not hold"),
            ("a link to a page it does not hold", "README.md", usage,
             usage + "\nSee [the benchmark](docs/benchmark.md).\n",
             "leads to what README.txt does not hold"),
            ("a link to a file it does not hold", "docs/download.md", "`LICENSE.txt`",
             "[`LICENSE`](../LICENSE)", "leads to what README.txt does not hold"),
            ("commands for the build machine", "docs/errors.md", "## The report\n",
             "## The report\n\n```console\n$ ls\n```\n", "commands for the build machine"),
            ("no place for the tables of error sites", "docs/errors.md",
             "<!-- error sites: begin -->", "<!-- error sites -->",
             "places for the tables of error sites, not one"),
            ("a letter that ASCII lacks", "docs/recipes.md", "plain L, so that",
             "plain L, as \u0141ukasz becomes Lukasz, so that", "no ASCII form"),
            ("a code span with both kinds of quote", "README.md", usage,
             usage + "\nSee `\"a\" 'b'`.\n", "holds both kinds of quote"),
            ("a section to leave out renamed", "docs/recipes.md",
             "## How the recipes are tested", "## How the recipes are checked",
             "no sections ['How the recipes are tested'] to leave out"),
        ]
        for what, path, old, new, refusal in cases:
            with self.subTest(what):
                self.tree = self.copy_of_the_pages()
                self.change(path, old, new)
                with self.assertRaisesRegex(ValueError, re.escape(refusal)):
                    readme_txt(self.tree)

    def test_a_picture_and_its_caption_are_left_out(self):
        caption = "A caption that only a picture has."
        self.change("docs/errors.md", "## The report\n",
                    f'## The report\n\n<img src="message_box.png" alt="a box"><br>\n{caption}\n')
        text = readme_txt(self.tree)
        self.assertNotIn(caption, text)
        self.assertEqual(text, readme_txt())


if __name__ == "__main__":
    unittest.main()
