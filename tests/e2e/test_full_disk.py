"""A disk that is full when the close writes the line out, and the three
points at which the program checks its I/O result."""

import errno
import subprocess
import unittest

import io_checks
import wine

DISK_SIZE = "8k"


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


class FullDiskTest(unittest.TestCase):
    def setUp(self):
        """Mounts a small file system and fills it."""
        folder = wine.fresh_folder("full_disk")
        self.disk = folder / "disk"
        self.disk.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={DISK_SIZE}", "tmpfs",
                                  str(self.disk)], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs of {DISK_SIZE} to fill "
                          f"(mount needs root): {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", str(self.disk)], check=True)
        fill(self.disk)

    def test_full_disk_fails_at_the_check_after_the_close(self):
        for build in wine.builds():
            with self.subTest(build=build.name):
                folder = wine.fresh_folder("full_disk", build.name)
                name = f"v-{build.name}.txt"
                # (check, the name that fails there, the error number)
                cases = [("after the open", "missing\\v.txt", 3),
                         ("after the line", "Z:\\dev\\full", 112),
                         ("after the close", wine.windows_path(self.disk / name), 112)]
                runs = {check: wine.run(build, build.verline, [failing], folder,
                                        trace=build.verline)
                        for check, failing, _ in cases}

                full = runs["after the close"]
                content = (self.disk / name).read_bytes()
                self.assertTrue(wine.PREFIX_LINE.startswith(content), content)
                (write,) = full.trace.named("WriteFile")
                self.assertEqual(write.result, 0)
                self.assertEqual(write.arguments[2].dword, len(wine.PREFIX_LINE))
                names = full.trace.names()
                self.assertNotIn("CloseHandle", names[names.index("WriteFile"):],
                                 "the handle stays open")

                points = {}
                for check, _, error_number in cases:
                    self.assertEqual(runs[check].exit_code, error_number, check)
                    points[check] = io_checks.checked_report(
                        self, runs[check].trace, build.verline, error_number)
                offsets = [offset for offset, _ in points.values()]
                self.assertEqual(len(set(offsets)), 3, f"each check has its own offset: {points}")
                targets = {call.split()[-1] for _, call in points.values()}
                self.assertEqual(len(targets), 1, f"all three call the same check: {points}")


if __name__ == "__main__":
    unittest.main()
