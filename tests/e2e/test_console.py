"""Started from a console, a failing run writes nothing to it: its report
goes to a message box alone."""

import os
import pty
import subprocess
import unittest

import suite_folders
import time_limits
import wine_environment
import wine_routes
import wine_runs


def run_on_terminal(build, arguments, folder):
    """Runs the program through the launcher with a terminal as the
    standard input, output and error of both; returns (the exit code as the
    launcher read it, everything written to the terminal)."""
    controller, terminal = pty.openpty()
    try:
        with wine_runs.Launch(build, build.verline, arguments) as launch:
            process = subprocess.Popen(launch.command(build), cwd=folder,
                                       env=wine_environment.environment(build), stdin=terminal,
                                       stdout=terminal, stderr=terminal)
            try:
                time_limits.wait(process, build.run_timeout, launch.shown)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            exit_code = launch.exit_code()
    finally:
        os.close(terminal)
    written = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the terminal's other side is closed and drained
            break
        if not chunk:
            break
        written += chunk
    os.close(controller)
    return exit_code, written


class ConsoleTest(unittest.TestCase):
    def test_a_failing_run_writes_nothing(self):
        for build in wine_routes.builds():
            with self.subTest(build=build.name, console="terminal"):
                folder = suite_folders.fresh_folder("console", build.name, "terminal")
                exit_code, written = run_on_terminal(build, ["missing\\v.txt"], folder)
                self.assertEqual(exit_code, 3)
                self.assertEqual(written, b"")
            with self.subTest(build=build.name, console="pipes"):
                folder = suite_folders.fresh_folder("console", build.name, "pipes")
                result = wine_runs.run(build, build.verline, ["missing\\v.txt"], folder)
                self.assertEqual(result.exit_code, 3, str(result))
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, b"")


if __name__ == "__main__":
    unittest.main()
