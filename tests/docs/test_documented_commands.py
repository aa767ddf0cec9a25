"""Every shell command that the documentation, README.md and docs/*.md,
shows, run as written.

Commands for the machine that builds and tests the project stand in fenced
blocks marked `console`. Each line that begins with "$ " is one command, run
with bash from the root of the source tree, in the order that the
documentation shows them (README.md first, then docs/*.md by name); the
lines after it, up to the next command or the block's end, are the output
it promises: its standard output and standard error as a terminal shows
them, where a line "..." stands for any number of lines. A command followed
by "$ echo $?" must end with the code that line shows; any other must end
with 0, unless the output it promises is whole, without "...": that output
then shows how it fails.

NOT_RUN lists the commands shown that are not to be run here, each with its
reason. The test fails on a command in a console block that it neither runs
nor lists, and on a listed one that the documentation no longer shows."""

import os
import pathlib
import re
import subprocess
import unittest
from dataclasses import dataclass, field

from markdown_it import MarkdownIt

import time_limits

SOURCE_DIR = pathlib.Path(os.environ.get("VERLINE_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
PROMPT = "$ "
ANY_LINES = "..."
EXIT_CODE = "echo $?"
# A command may build, or create a Wine prefix through qemu-user: it gets
# the limit of a build, which only a hang reaches.
COMMAND_TIMEOUT = time_limits.BUILD

SIGNING = "needs an organisation's own certificate; tests/release/test_signing.py signs the " \
          "release with a throw-away one"
NOT_RUN = {
    "scripts/test.sh": "it runs the whole suite, this test among it",
    "fuzz/run.sh 3600": "an hour of fuzzing; the suite fuzzes for 60 s (ctest -L fuzz)",
    "bench/run.sh --publish": "it rewrites the benchmark's section of docs/benchmark.md and "
                              "bench/times.png, in about six minutes",
    "read -rsp 'Key password: ' VERLINE_SIGNING_PASSWORD && export VERLINE_SIGNING_PASSWORD":
        "it reads a password from the terminal",
    "scripts/release.sh --pkcs12 signing.p12": SIGNING,
    "scripts/release.sh --certificate signing.crt --key signing.key "
    "--password-file key-password.txt": SIGNING,
}


@dataclass
class Command:
    where: str  # the page and line
    text: str
    output: list = field(default_factory=list)  # the lines it promises
    exit_code: int | None = None  # the code a following "$ echo $?" shows

    def promised(self):
        """A pattern that the whole output must match."""
        lines = [r"(?:.*\n)*" if line == ANY_LINES else re.escape(line) + r"\n"
                 for line in self.output]
        return re.compile("".join(lines))

    def whole(self):
        return ANY_LINES not in self.output


def pages():
    return [SOURCE_DIR / "README.md", *sorted((SOURCE_DIR / "docs").glob("*.md"))]


def console_blocks():
    """(where, the block's lines) for each console block of the pages."""
    for page in pages():
        for token in MarkdownIt().parse(page.read_text(encoding="utf-8")):
            if token.type == "fence" and token.info.strip() == "console":
                where = f"{page.relative_to(SOURCE_DIR)}:{token.map[0] + 1}"
                yield where, token.content.splitlines()


def documented_commands():
    """The commands of every console block, in order."""
    commands = []
    for where, lines in console_blocks():
        if not lines or not lines[0].startswith(PROMPT):
            raise AssertionError(f"{where}: a console block begins with a command")
        shown_exit_code = False
        for line in lines:
            if shown_exit_code:
                if not line.isdigit():
                    raise AssertionError(f"{where}: '$ echo $?' shows an exit code")
                commands[-1].exit_code, shown_exit_code = int(line), False
            elif line == PROMPT + EXIT_CODE:
                shown_exit_code = True
            elif line.startswith(PROMPT):
                commands.append(Command(where, line[len(PROMPT):]))
            else:
                commands[-1].output.append(line)
        if shown_exit_code:
            raise AssertionError(f"{where}: '$ echo $?' shows an exit code")
    return commands


def run(command):
    completed = time_limits.run(["bash", "-c", command], COMMAND_TIMEOUT, cwd=SOURCE_DIR,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
    output = completed.stdout.decode("utf-8", errors="replace")
    if output and not output.endswith("\n"):
        output += "\n"
    return completed.returncode, output


class DocumentedCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.commands = documented_commands()

    def test_the_documentation_shows_commands(self):
        self.assertTrue([c for c in self.commands if c.text not in NOT_RUN],
                        "the console blocks of README.md and docs/*.md hold commands to run")

    def test_each_command_not_run_is_still_shown(self):
        shown = {command.text for command in self.commands}
        for command in NOT_RUN:
            with self.subTest(command=command):
                self.assertIn(command, shown, "no longer in the documentation: drop it here")

    def test_each_command_runs_as_written(self):
        for command in self.commands:
            if command.text in NOT_RUN:
                continue
            with self.subTest(command=command.text, where=command.where):
                exit_code, output = run(command.text)
                self.assertTrue(command.promised().fullmatch(output),
                                f"{command.where}: the output differs from the one shown:\n"
                                f"{output}")
                if command.exit_code is not None:
                    self.assertEqual(exit_code, command.exit_code, output)
                elif not command.whole():
                    self.assertEqual(exit_code, 0, output)


if __name__ == "__main__":
    unittest.main()
