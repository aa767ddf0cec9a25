"""Each recipe's text is kept once, in its file in recipes/: README.md shows
exactly that text, and so does the README.txt made from README.md."""

import unittest

import sources
from sources import release_readme


class RecipesInReadmeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.readme = (sources.SOURCE_DIR / "README.md").read_text(encoding="utf-8")
        cls.files = sources.recipe_files()

    def test_there_are_recipes(self):
        self.assertGreaterEqual(set(self.files), {"recipes/winver.bat", "recipes/installer.nsi",
                                                  "recipes/winver.ps1", "recipes/setup.iss"})

    def test_the_readme_shows_each_recipe_as_its_file_holds_it(self):
        shown = release_readme.recipe_blocks(self.readme)
        self.assertEqual(sorted(shown), sorted(self.files),
                         "every file in recipes/ is shown once, and no other")
        for path, text in self.files.items():
            with self.subTest(recipe=path):
                self.assertEqual(shown[path], text,
                                 f"README.md's block under <!-- recipe: {path} --> differs from "
                                 f"the file; copy the file's text into it")

    def test_the_recipes_read_the_same_anywhere(self):
        for path, text in self.files.items():
            with self.subTest(recipe=path):
                self.assertTrue(text.endswith("\n"))
                for number, line in enumerate(text.split("\n"), start=1):
                    self.assertEqual(line, line.rstrip(), f"line {number} ends in blanks")
                    self.assertNotIn("\t", line, f"line {number}")
                    self.assertNotIn("\r", line, f"line {number}")

    def test_readme_txt_shows_each_recipe(self):
        text = release_readme.plain_text(self.readme, "0.0.0")
        for path, recipe in self.files.items():
            with self.subTest(recipe=path):
                self.assertIn(sources.as_plain_text_block(recipe), text)

    def test_readme_txt_is_plain_text(self):
        text = release_readme.plain_text(self.readme, "0.0.0")
        self.assertTrue(text.startswith("verline 0.0.0\r\n"))
        lines = text.split("\r\n")
        self.assertEqual(lines[-1], "", "the last line ends with CR LF")
        for number, line in enumerate(lines, start=1):
            self.assertNotIn("\n", line, f"line {number}: LF without CR")
            self.assertNotIn("\r", line, f"line {number}: CR without LF")
            self.assertTrue(line.isascii() and line.isprintable(), f"line {number}: {line!r}")
            if line.startswith("    "):
                continue  # code, as it stands in README.md
            self.assertLessEqual(len(line), release_readme.WIDTH, f"line {number}: {line!r}")
            for markup in (r"`\w[^`]*`", r"\]\(", "<!--", "<img", r"\|", r"\*\*"):
                self.assertNotRegex(line, markup, f"line {number}: Markdown left over")
        for heading in ("USAGE", "Exit codes", "The error report", "RECIPES",
                        "Where to write the file", "When it fails: the exit code"):
            self.assertIn(f"\r\n{heading}\r\n", text)


if __name__ == "__main__":
    unittest.main()
