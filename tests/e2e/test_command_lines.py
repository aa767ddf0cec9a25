"""Exact command lines, through the real Windows path: the test-only
launcher starts the program with CreateProcessA and a command line given
byte for byte, and the name that reaches CreateFileA is read from the relay
trace."""

import unittest
from dataclasses import dataclass, field

import io_checks
import wine

PROGRAM = b"verline.exe"


@dataclass
class CommandLine:
    what: str
    command_line: bytes
    name: "bytes | None"  # argument 1 as CreateFileA must see it; None: no argument
    creates: bool = False  # the name makes a file in the case's folder
    folders_before: list = field(default_factory=list)


def after_program(what, rest, name, **kwargs):
    return CommandLine(what, PROGRAM + rest, name, **kwargs)


LONG = b"x" * 300
# 256 bytes, the most that one argument may hold, as a path through two
# folders (no single name of a Linux file system may be that long).
LONGEST_NAME = b"d" * 100 + b"\\" + b"e" * 100 + b"\\" + b"f" * 54
# In two halves: the relay trace shows no more than about 70 escaped bytes
# of a string.
ABOVE_127 = [bytes(range(0x80, 0xC0)), bytes(range(0xC0, 0x100))]

COMMAND_LINES = [
    # The rows of the tokenizer's table.
    after_program("a blank and a name", b" out.txt", b"out.txt", creates=True),
    after_program("nothing", b"", None),
    after_program("separators alone", b" \t \r\n ", None),
    after_program("a quoted name with blanks", b' "my files\\v.txt"', b"my files\\v.txt",
                  creates=True, folders_before=["my files"]),
    after_program("further arguments", b" out.txt second third", b"out.txt", creates=True),
    after_program("a tab", b"\tout.txt", b"out.txt", creates=True),
    after_program("a pair of quotes", b' ""', None),
    after_program("a pair of quotes, a blank, a name", b' "" out.txt', b"out.txt", creates=True),
    after_program("a pair of quotes and a name", b' ""out.txt', b"out.txt", creates=True),
    after_program("three quotes, a name, a quote", b' """out.txt"', b"out.txt", creates=True),
    after_program("quoted and unquoted stretches join", b' a"b c"d', b"ab cd", creates=True),
    after_program("a pair of quotes inside a token", b' a""b', b"ab", creates=True),
    after_program("a pair of quotes inside a quoted stretch", b' "a""b"', b"ab", creates=True),
    after_program("a stretch never closed", b' "out.txt', b"out.txt", creates=True),
    after_program("one quote as the last byte", b' "', None),
    after_program("a quoted blank", b' " "', b" "),
    after_program("a backslash before a closing quote", b' "sub\\" x', b"sub\\",
                  folders_before=["sub"]),
    after_program("a backslash before a closing quote, then more", b' "sub\\"v.txt',
                  b"sub\\v.txt", creates=True, folders_before=["sub"]),
    # Every control byte outside quotes separates; inside quotes it is kept.
    *[after_program(f"control byte {code:#04x} separates", bytes([code]) + b"out.txt",
                    b"out.txt", creates=True) for code in range(1, 33)],
    after_program("control bytes inside quotes", b' "a\tb\x01c"', b"a\tb\x01c"),
    *[after_program(f"bytes {name[0]:#x} to {name[-1]:#x}", b" " + name, name, creates=True)
      for name in ABOVE_127],
    # Token 0 is taken like any other token.
    CommandLine("an unquoted program path with a blank", b"C:\\My Dir\\verline.exe out.txt",
                b"Dir\\verline.exe", creates=True, folders_before=["Dir"]),
    CommandLine("a quoted program path with a blank", b'"C:\\My Dir\\verline.exe" out.txt',
                b"out.txt", creates=True),
    CommandLine("an over-long program name", LONG + b" out.txt", b"out.txt", creates=True),
    after_program("an over-long third token", b" out.txt second " + LONG, b"out.txt",
                  creates=True),
    after_program("the longest argument", b" " + LONGEST_NAME, LONGEST_NAME, creates=True,
                  folders_before=["d" * 100, "d" * 100 + "/" + "e" * 100]),
    after_program("the longest argument with its quotes", b' "' + LONGEST_NAME + b'"',
                  LONGEST_NAME, creates=True,
                  folders_before=["d" * 100, "d" * 100 + "/" + "e" * 100]),
]

# An argument of more than 256 bytes is refused as a whole: run-time error
# 206 at the check after the open, and no file is touched.
OVER_LONG = [
    after_program("257 bytes", b" " + b"a" * 257, None),
    after_program("257 bytes in quotes", b' "' + b"a" * 257 + b'"', None),
    after_program("a long path", b" " + LONGEST_NAME + b"g", None,
                  folders_before=["d" * 100, "d" * 100 + "/" + "e" * 100]),
]
NAME_TOO_LONG = 206


def hex_bytes(data):
    return data.hex()


class CommandLineTest(unittest.TestCase):
    def launch(self, build, case):
        folder = wine.fresh_folder("command_lines", build.name, case.what)
        for name in case.folders_before:
            (folder / name).mkdir(parents=True)
        program = wine.windows_path(build.verline).encode()
        result = wine.run(build, build.program("launcher"),
                          [hex_bytes(program), hex_bytes(case.command_line)], folder,
                          trace=build.verline)
        self.assertEqual(result.exit_code, 0, f"the launcher failed: {result}")
        return folder, int(result.stdout), result.trace

    def created_file(self, folder, name):
        """The bytes of the file that a relative name made. Wine stores a
        name's bytes above 127 as the characters of the system's code page,
        so such a name is found as the one new file of the folder."""
        if max(name) < 0x80:
            return (folder / name.decode("ascii").replace("\\", "/")).read_bytes()
        (created,) = list(folder.iterdir())
        return created.read_bytes()

    def test_command_lines(self):
        for build in wine.builds():
            for case in COMMAND_LINES:
                with self.subTest(build=build.name, case=case.what):
                    folder, exit_code, trace = self.launch(build, case)
                    creates = trace.named("CreateFileA")
                    if case.name is None:
                        self.assertEqual(exit_code, 0)
                        self.assertEqual(creates, [])
                        # Only the count read the command line: no argument
                        # was taken.
                        self.assertEqual(len(trace.named("GetCommandLineA")), 1)
                        continue
                    self.assertEqual(len(creates), 1)
                    self.assertEqual(creates[0].arguments[0].text, case.name)
                    if case.creates:
                        self.assertEqual(exit_code, 0)
                        self.assertEqual(self.created_file(folder, case.name), wine.PREFIX_LINE)
                    else:
                        # Whatever the system makes of such a name, its code
                        # is the exit code.
                        (last_error,) = trace.named("GetLastError")
                        self.assertNotEqual(exit_code, 0)
                        self.assertEqual(exit_code, last_error.result)

    def test_over_long_arguments(self):
        for build in wine.builds():
            for case in OVER_LONG:
                with self.subTest(build=build.name, case=case.what):
                    folder, exit_code, trace = self.launch(build, case)
                    self.assertEqual(exit_code, NAME_TOO_LONG)
                    self.assertEqual(trace.named("CreateFileA"), [])
                    io_checks.checked_report(self, trace, build.verline, NAME_TOO_LONG, "open")
                    before = sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))
                    self.assertEqual(before, sorted(case.folders_before), "nothing created")


if __name__ == "__main__":
    unittest.main()
