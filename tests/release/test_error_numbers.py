"""The program's own error numbers, set in src/runtime/error_numbers.h,
against every place that tells a user what they mean: README.md's table of
exit codes, the table of what to do in docs/errors.md, its table of
processor exceptions for the numbers of exceptions, and the texts of the
error sites (scripts/error_sites.py, which writes them into each build's
verline.sites.tsv and so into the release's README.txt) for the numbers that
the run-time finds at its checks. A number that the header gains and a page
lacks fails, and so does one that a page drops."""

import re
import unittest

import case_tables
from sources import SOURCE_DIR, error_sites, markdown_pages

HEADER = SOURCE_DIR / "src" / "runtime" / "error_numbers.h"
ERRORS_PAGE = "docs/errors.md"

CONSTANT = re.compile(r"^constexpr uint32_t (kError\w+) = (\d+);", re.MULTILINE)
# The header lists the numbers that the run-time finds itself first, then,
# after this comment, those of processor exceptions.
EXCEPTIONS_START = "// Processor exceptions"
# A number, or a range of them, in a table's first column: "2, 3, 5",
# "200–202".
NUMBER_OR_RANGE = re.compile(r"(\d+)(?:–(\d+))?")
# An error number that an error site's text names, with its meaning in
# parentheses: "105 (a device that Windows cannot classify)".
SITE_NUMBER = re.compile(r"\b(\d+) \(")


def header_numbers():
    """({constant: number} of the run-time's own finds, {constant: number}
    of processor exceptions), from the header."""
    text = HEADER.read_text()
    if text.count(EXCEPTIONS_START) != 1:
        raise ValueError(f"{HEADER}: no one comment {EXCEPTIONS_START!r} before the numbers "
                         "of processor exceptions")
    found, exceptions = text.split(EXCEPTIONS_START)
    return ({name: int(number) for name, number in CONSTANT.findall(found)},
            {name: int(number) for name, number in CONSTANT.findall(exceptions)})


def first_column_numbers(page, heading):
    """Every number that the first column of the table under `heading`
    names, ranges written out."""
    (section,) = [s for s in markdown_pages.Page.read(SOURCE_DIR, page).sections
                  if s.heading == heading]
    rows = [line.split("|")[1] for line in section.lines
            if line.startswith("|") and not line.startswith("|---")][1:]  # below the head
    if not rows:
        raise ValueError(f"{page}: no table under {heading!r}")
    numbers = set()
    for cell in rows:
        for first, last in NUMBER_OR_RANGE.findall(cell):
            numbers.update(range(int(first), int(last or first) + 1))
    return numbers


def site_numbers():
    """The error numbers that the error sites' texts name."""
    return {int(number) for _, _, errors in [*error_sites.IO_STEPS, error_sites.MEMORY_STEP]
            for number in SITE_NUMBER.findall(errors)}


class ErrorNumbersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.found, cls.exceptions = header_numbers()

    def assert_each_named(self, constants, numbers, where):
        for name, number in sorted(constants.items()):
            with self.subTest(constant=name):
                self.assertIn(number, numbers, f"{name} = {number} is not in {where}")

    def test_the_header_holds_both_kinds(self):
        self.assertTrue(self.found, "no number that the run-time finds itself")
        self.assertTrue(self.exceptions, "no number of a processor exception")

    def test_every_number_is_in_the_readme_s_table_of_exit_codes(self):
        self.assert_each_named({**self.found, **self.exceptions},
                               first_column_numbers(markdown_pages.README, "Exit codes"),
                               "README.md's table of exit codes")

    def test_every_number_says_what_to_do(self):
        self.assert_each_named({**self.found, **self.exceptions},
                               first_column_numbers(ERRORS_PAGE, "What to do"),
                               f"the table of what to do in {ERRORS_PAGE}")

    def test_the_numbers_of_processor_exceptions_are_those_of_their_table(self):
        stated = first_column_numbers(ERRORS_PAGE, "Processor exceptions")
        self.assert_each_named(self.exceptions, stated,
                               f"the table of processor exceptions in {ERRORS_PAGE}")
        self.assertEqual(stated, set(self.exceptions.values()),
                         f"{ERRORS_PAGE} lists processor exceptions that the header lacks")

    def test_the_numbers_of_processor_exceptions_are_those_of_the_table_of_cases(self):
        rows = case_tables.all_rows("exceptions.json")
        given = {int(row["error_number"]) for row in rows}
        self.assertEqual(given, set(self.exceptions.values()),
                         "the exception codes of tests/cases/exceptions.json end with other "
                         "numbers than the header's")

    def test_the_error_sites_name_every_number_that_the_run_time_finds(self):
        named = site_numbers()
        self.assert_each_named(self.found, named,
                               "the texts of the error sites (scripts/error_sites.py)")
        self.assertLessEqual(named, set(self.found.values()),
                             "an error site names a number that the header lacks")


if __name__ == "__main__":
    unittest.main()
