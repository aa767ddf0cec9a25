"""Each recipe's text is kept once, in its file in recipes/: the recipes page
shows exactly that text, and the files read the same on any system."""

import unittest

import sources
from sources import release_readme


class RecipesInDocsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page = sources.page_text(release_readme.RECIPES_PAGE)
        cls.files = sources.recipe_files()

    def test_there_are_recipes(self):
        self.assertGreaterEqual(set(self.files), {"recipes/winver.bat", "recipes/installer.nsi",
                                                  "recipes/winver.ps1", "recipes/setup.iss"})

    def test_the_page_shows_each_recipe_as_its_file_holds_it(self):
        shown = release_readme.recipe_blocks(self.page)
        self.assertEqual(sorted(shown), sorted(self.files),
                         "every file in recipes/ is shown once, and no other")
        for path, text in self.files.items():
            with self.subTest(recipe=path):
                self.assertEqual(shown[path], text,
                                 f"{release_readme.RECIPES_PAGE}'s block under <!-- recipe: "
                                 f"{path} --> differs from the file; copy the file's text into it")

    def test_no_other_page_shows_a_recipe(self):
        for page in sources.markdown_pages.page_paths(sources.SOURCE_DIR):
            if page != release_readme.RECIPES_PAGE:
                with self.subTest(page=page):
                    self.assertEqual(release_readme.recipe_blocks(sources.page_text(page)), {})

    def test_the_recipes_read_the_same_anywhere(self):
        for path, text in self.files.items():
            with self.subTest(recipe=path):
                self.assertTrue(text.endswith("\n"))
                for number, line in enumerate(text.split("\n"), start=1):
                    self.assertEqual(line, line.rstrip(), f"line {number} ends in blanks")
                    self.assertNotIn("\t", line, f"line {number}")
                    self.assertNotIn("\r", line, f"line {number}")


if __name__ == "__main__":
    unittest.main()
