"""Each Windows build's symbol file holds its program's code, byte for byte,
so that what it says of an address holds for the program; the table of
error sites is made only from a symbol file that fits the program; and the
documentation's example report is the shipped program's."""

import re
import unittest

import sources
from sources import error_sites


class SymbolFileTest(unittest.TestCase):
    def test_the_symbol_file_has_the_program_s_code(self):
        for build in sources.BUILDS:
            with self.subTest(build=build):
                program = error_sites.Image(sources.build_folder(build) / "verline.exe")
                symbols = error_sites.Image(sources.build_folder(build) / "verline.dbg")
                error_sites.check_same_code(program, symbols)
                # The bytes compared reach past the start of the last
                # function: all the code, not a part of it.
                last = symbols.functions()[-1]
                self.assertGreater(program.compared_code_length(),
                                   last.address - program.code_start, last.name)

    def test_no_table_from_a_file_that_does_not_fit(self):
        win32 = sources.build_folder("win32")
        probe = win32 / "tests" / "e2e" / "programs" / "exception_probe.exe"
        cases = [
            ("another program's symbol file", probe, win32 / "verline.dbg",
             r"the code of .*verline\.dbg differs from that of .*exception_probe\.exe"),
            ("the stripped program as its own symbol file", win32 / "verline.exe",
             win32 / "verline.exe", r"names 0 functions verline::io_check, not one"),
        ]
        for what, program, symbols, reason in cases:
            with self.subTest(what):
                output = sources.build_folder("win32") / "unfitting.sites.tsv"
                made = sources.script("error_sites.py", "--program", program, "--symbols",
                                     symbols, "--output", output)
                self.assertEqual(made.returncode, 1, made.stderr)
                self.assertRegex(made.stderr, reason)
                self.assertFalse(output.exists())


class DocumentedExampleTest(unittest.TestCase):
    def test_the_pages_report_is_the_shipped_program_s(self):
        """The report the pages show, and the picture's caption describes, is
        that of the check after the open of the shipped program, as the
        picture is."""
        pages = "\n".join(sources.page_text(page)
                          for page in sources.markdown_pages.page_paths(sources.SOURCE_DIR))
        row = sources.error_site("win32", "open")
        shown = set(re.findall(r"Runtime error   3 at ([0-9A-F]{8})", pages))
        described = set(re.findall(r"the\s+shipped\s+32-bit\s+program\s+showed.*?"
                                   r"([0-9A-F]{8})\s+is\s+its\s+check\s+after\s+creating",
                                   pages, re.DOTALL))
        self.assertEqual(shown | described, {row["offset"]},
                         "a page shows another program's address: write the address of the "
                         "check after the open (build/win32/verline.sites.tsv), and renew "
                         "docs/message_box.png with ctest --preset all -R e2e.message_box")
        self.assertEqual(len(described), 1)


if __name__ == "__main__":
    unittest.main()
