"""scripts/resolve_address.py on the addresses that no error site and no
emulated fault gives (tests/emu/error_site_test.cpp has those): the forms of
its input, an address outside the program's code on either side, one in
the code section past the functions, and what it refuses."""

import unittest

import pe_image
import sources


class ResolveAddressTest(unittest.TestCase):
    def resolve(self, build, address):
        return sources.script("resolve_address.py", sources.build_folder(build) / "verline.dbg",
                              address)

    def test_where_an_address_lies(self):
        for build in sources.BUILDS:
            symbols = pe_image.Image(sources.build_folder(build) / "verline.dbg")
            open_check = sources.error_site(build, "open")
            size = symbols.code_section.virtual_size
            # (what, the address given, what the answer begins with)
            cases = [
                ("an address field", open_check["offset"],
                 f"{open_check['offset']}: the run-time's check after creating the file"),
                ("in lower case", open_check["offset"].lower(),
                 f"{open_check['offset']}: the run-time's check after creating the file"),
                ("a whole report", f"Runtime error   3 at {open_check['offset']}",
                 f"{open_check['offset']}: the run-time's check after creating the file"),
                ("the first byte of the code", "00000000", "00000000: in the program's code"),
                ("the code section's last byte", f"{size - 1:08X}",
                 f"{size - 1:08X}: in the program's code section, but not in a function"),
                ("just past the code section", f"{size:08X}",
                 f"{size:08X}: outside the program's code section"),
                ("below the code, wrapped around", "FFFFFFFF",
                 "FFFFFFFF: outside the program's code section"),
                ("inside a system DLL", "7B000000", "7B000000: outside the program's code section"),
            ]
            for what, address, answer in cases:
                with self.subTest(build=build, case=what):
                    resolved = self.resolve(build, address)
                    self.assertEqual(resolved.returncode, 0, resolved.stderr)
                    self.assertTrue(resolved.stdout.startswith(answer), resolved.stdout)

    def test_what_it_refuses(self):
        # (what, symbol file, address, exit code, what it says)
        folder = sources.build_folder("win32")
        cases = [
            ("nine digits", folder / "verline.dbg", "000000000", 2, "neither an address"),
            ("no digits", folder / "verline.dbg", "Runtime error   3 at ", 2,
             "neither an address"),
            ("no symbol file", folder / "missing.dbg", "00000000", 1, "missing.dbg"),
            ("no program", sources.SOURCE_DIR / "README.md", "00000000", 1,
             "is not a 32-bit or 64-bit x86 Windows program"),
        ]
        for what, symbols, address, status, message in cases:
            with self.subTest(what):
                resolved = sources.script("resolve_address.py", symbols, address)
                self.assertEqual(resolved.returncode, status, resolved.stdout)
                self.assertIn(message, resolved.stderr)


if __name__ == "__main__":
    unittest.main()
