"""A disk that is full when the close writes the line out, and the three
points at which the program checks its I/O result: each box shows the
address that the build's table of error sites gives for its step, and the
resolver, with the build's symbol file, names that step."""

import errno
import os
import subprocess
import sys
import unittest

import io_checks
import suite_folders
import time_limits
import wine_environment
import wine_routes
import wine_runs
import wine_versions

RESOLVER = suite_folders.SOURCE_DIR / "scripts" / "resolve_address.py"

DISK_SIZE = "8k"
DISK = suite_folders.WORK_DIR / "runs" / "full_disk" / "disk"


def fill(folder):
    """Writes a file into `folder` until its file system has no room left."""
    with open(folder / "filler", "wb", buffering=0) as filler:
        while True:
            try:
                filler.write(b"\0" * 512)
            except OSError as error:
                if error.errno == errno.ENOSPC:
                    return
                raise


def unmount(path):
    """Unmounts what is mounted at `path`, if anything: detached at once where
    a file on it is still open (by a Wine process of a run that was killed at
    its time limit), and freed when that closes."""
    while os.path.ismount(path):
        unmounted = subprocess.run(["umount", str(path)], capture_output=True, text=True)
        if unmounted.returncode != 0:
            subprocess.run(["umount", "--lazy", str(path)], check=True)


class FullDiskTest(unittest.TestCase):
    def setUp(self):
        """Mounts a small file system and fills it; unmounts it when the test
        ends, however it ends. A module killed at its time limit cannot, so
        a file system that an earlier run left mounted goes first."""
        self.disk = DISK
        unmount(self.disk)
        suite_folders.fresh_folder("full_disk")
        self.disk.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={DISK_SIZE}", "tmpfs",
                                  str(self.disk)], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs of {DISK_SIZE} to fill "
                          f"(mount needs root): {mounted.stderr.strip()}")
        self.addCleanup(unmount, self.disk)
        fill(self.disk)

    def test_full_disk_fails_at_the_check_after_the_close(self):
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                folder = suite_folders.fresh_folder("full_disk", build.name)
                name = f"v-{build.name}.txt"
                # (check, the name that fails there, the error number)
                cases = [("open", "missing\\v.txt", 3),
                         ("line", "Z:\\dev\\full", 112),
                         ("close", wine_environment.windows_path(self.disk / name), 112)]
                runs = {check: wine_runs.run(build, build.verline, [failing], folder,
                                             trace=build.verline)
                        for check, failing, _ in cases}

                full = runs["close"]
                content = (self.disk / name).read_bytes()
                self.assertTrue(wine_versions.PREFIX_LINE.startswith(content), f"{content}: {full}")
                (write,) = full.trace.named("WriteFile")
                self.assertEqual(write.result, 0)
                self.assertEqual(write.arguments[2].dword, len(wine_versions.PREFIX_LINE))
                names = full.trace.names()
                self.assertNotIn("CloseHandle", names[names.index("WriteFile"):],
                                 "the handle stays open")

                points = {}
                for check, _, error_number in cases:
                    self.assertEqual(runs[check].exit_code, error_number,
                                     f"{check}: {runs[check]}")
                    points[check] = io_checks.checked_report(
                        self, runs[check].trace, build.verline, error_number, check)
                offsets = [offset for offset, _ in points.values()]
                self.assertEqual(len(set(offsets)), 3, f"each check has its own offset: {points}")
                targets = {call.split()[-1] for _, call in points.values()}
                self.assertEqual(len(targets), 1, f"all three call the same check: {points}")
                for check, (offset, _) in points.items():
                    self.assert_resolved(build, check, offset)

    def assert_resolved(self, build, check, offset):
        """The resolver, with the build's symbol file, names the check."""
        resolved = time_limits.run(
            [sys.executable, str(RESOLVER), str(build.folder / "verline.dbg"), f"{offset:08X}"],
            time_limits.QUICK, capture_output=True, text=True)
        self.assertEqual(resolved.returncode, 0, resolved.stderr)
        step = io_checks.error_site(build.verline, check)["step"]
        self.assertIn(f"the run-time's check after {step}", resolved.stdout)

if __name__ == "__main__":
    unittest.main()
