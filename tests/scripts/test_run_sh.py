"""scripts/run.sh, the README's first command, where one of its steps
cannot work: in a copy of the sources, each run breaks one step without a
change to the scripts, through what they already take from outside (the
tree's sources, the folder that the route to 32-bit Wine lies in, a file
where a folder must be, the commands found on PATH). A step that fails
must say what failed and show the end of its output, and run.sh must end
with 1; where the route to 32-bit Wine cannot be set up, it must say why
and run the 64-bit program instead, to the end.

The copy is built by run.sh itself, as on a fresh machine. The route that
the runs use, where they need one, is the source tree's, which the
end-to-end suite's fixture has set up."""

import os
import pathlib
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

import time_limits
from sources import SOURCE_DIR, copy_sources

# The end-to-end suite's guard, which kills any process that makes a system
# call through the i386 ABI: under it, the native 32-bit loader cannot start
# on any machine, whether or not it executes 32-bit code.
GUARD = os.environ["VERLINE_I386_GUARD"]
ROUTE = SOURCE_DIR / "build" / "wine32-emulated"
NAME = "build/v.txt"
# What a step's failure shows of its log, from run.sh's "the last lines"
# line to the end.
LOG_LINES = re.compile(r"^run\.sh: the last lines of its output \(all of it in "
                       r"build/run-logs/[\w-]+\.log\):\n((?:  .*\n)+)\Z", re.MULTILINE)
# The version line's bytes for Wine's default setting, Windows 7.
LINE_BYTES = "36 2e 31 0d 0a"

FAKE_APT_GET = """#!/bin/sh
echo "E: Unable to locate package (a broken apt-get for the test)" >&2
exit 100
"""
# Reports every package as not installed.
FAKE_DPKG_QUERY = """#!/bin/sh
exit 1
"""
# Runs the command itself, so that a run that is not root meets the broken
# apt-get too.
FAKE_SUDO = """#!/bin/sh
exec "$@"
"""


def write_program(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class RunShTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="verline-run-sh-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.tree = cls.work / "sources"
        copy_sources(cls.tree)

    def run_sh(self, tree, guard=False, **environment):
        """run.sh NAME in `tree`, from its root: its exit status and its
        output (standard error and output, as a terminal shows them)."""
        command = [str(tree / "scripts" / "run.sh"), NAME]
        if guard:
            command = [GUARD, *command]
        env = dict(os.environ, VERLINE_WINE32_EMULATED_FOLDER=str(ROUTE))
        env.update(environment)
        ran = time_limits.run(command, time_limits.BUILD, cwd=tree, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        return ran.returncode, ran.stdout

    def assert_failed_step(self, status, output, failed, shown):
        """run.sh ended with 1 after the line `failed` (a pattern), followed
        by the last lines of the step's log, among them one that matches
        `shown`."""
        self.assertEqual(status, 1, output)
        self.assertRegex(output, re.compile(r"^run\.sh: " + failed + "$", re.MULTILINE))
        log_lines = LOG_LINES.search(output)
        self.assertIsNotNone(log_lines, f"no lines of the step's log end the output:\n{output}")
        self.assertRegex(log_lines.group(1), shown)
        self.assertNotIn("run.sh: stopped:", output, "the step's failure was foreseen")

    def test_a_package_that_cannot_be_installed(self):
        fake = self.work / "broken-apt"
        fake.mkdir(exist_ok=True)
        for name, text in (("apt-get", FAKE_APT_GET), ("dpkg-query", FAKE_DPKG_QUERY),
                           ("sudo", FAKE_SUDO)):
            write_program(fake / name, text)
        status, output = self.run_sh(self.tree, PATH=f"{fake}:{os.environ['PATH']}")
        self.assertEqual(status, 1, output)
        # bootstrap.sh's own output is shown as it goes, so run.sh points to
        # it and to its log.
        self.assertIn("a broken apt-get for the test", output)
        self.assertRegex(output, r"(?m)^run\.sh: scripts/bootstrap\.sh failed \(exit code 100\); "
                                 r"its output is above, and in build/run-logs/packages\.log$")
        self.assertNotIn("run.sh: building", output)

    def test_a_build_that_fails(self):
        tree = self.work / "broken-source"
        copy_sources(tree)
        with open(tree / "src" / "verline.cpp", "a") as source:
            source.write("\n#error a broken source for the test\n")
        status, output = self.run_sh(tree)
        self.assert_failed_step(status, output, r"building build/win32 failed \(exit code \d+\)",
                                "a broken source for the test")
        self.assertNotIn("building build/win64", output)

    def test_a_prefix_that_cannot_be_made(self):
        """A file where the prefix's folder must be, for either build."""
        prefixes = [self.tree / "build" / f"wineprefix-{build}" for build in ("win32", "win64")]
        for prefix in prefixes:
            shutil.rmtree(prefix, ignore_errors=True)
            prefix.parent.mkdir(parents=True, exist_ok=True)
            prefix.write_text("a file where the prefix's folder must be\n")
        try:
            status, output = self.run_sh(self.tree)
        finally:
            for prefix in prefixes:
                prefix.unlink()
        self.assert_failed_step(status, output,
                                r"creating the Wine prefix \S+/build/wineprefix-win(32|64) "
                                r"failed \(exit code 1\)",
                                "cannot create directory")
        self.assertNotIn("running build/", output)

    def test_a_route_that_cannot_be_set_up_falls_back_to_the_64_bit_program(self):
        """The route's folder is a file, and the native loader cannot start
        under the guard: run.sh says why, shows the end of the route's log,
        and runs the 64-bit program."""
        route = self.work / "route-is-a-file"
        route.write_text("a file where the route's folder must be\n")
        status, output = self.run_sh(self.tree, guard=True,
                                     VERLINE_WINE32_EMULATED_FOLDER=str(route))
        self.assertEqual(status, 0, output)
        self.assertRegex(output, re.compile(
            r"^run\.sh: the shipped 32-bit program cannot run here \(.*; and through qemu-user: "
            rf"the route's folder {re.escape(str(route))} cannot be made\); "
            r"running the 64-bit program instead$", re.MULTILINE))
        self.assertRegex(output, re.compile(
            r"^run\.sh: the last lines of qemu-user's set-up \(all of it in "
            rf"{re.escape(str(route))}\.log\):\n  mkdir: ", re.MULTILINE))
        self.assertRegex(output, r"(?m)^run\.sh: running build/win64/verline\.exe ")
        self.assertTrue(output.endswith(f"\n{LINE_BYTES}\n"), output)


if __name__ == "__main__":
    unittest.main()
