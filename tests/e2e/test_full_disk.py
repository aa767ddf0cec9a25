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
    def mount_full_disk(self, folder):
        disk = folder / "disk"
        disk.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={DISK_SIZE}", "tmpfs",
                                  str(disk)], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a {DISK_SIZE} tmpfs to fill "
                          f"(mount needs root): {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", str(disk)], check=True)
        fill(disk)
        return disk

    def test_full_disk_fails_at_the_check_after_the_close(self):
        for build in wine.builds():
            with self.subTest(build=build.name):
                folder = wine.fresh_folder("full_disk", build.name)
                disk = self.mount_full_disk(folder)
                runs = {}
                for case, name in [("after the open", "missing\\v.txt"),
                                   ("after the line", "Z:\\dev\\full"),
                                   ("after the close", "disk\\v.txt")]:
                    runs[case] = wine.run(build, build.verline, [name], folder,
                                          trace=build.verline)
                full = runs["after the close"]
                self.assertEqual(full.exit_code, 112)
                content = (disk / "v.txt").read_bytes()
                self.assertTrue(wine.PREFIX_LINE.startswith(content), content)
                (write,) = full.trace.named("WriteFile")
                self.assertEqual(write.result, 0)
                self.assertEqual(write.arguments[2].dword, len(wine.PREFIX_LINE))
                names = full.trace.names()
                self.assertNotIn("CloseHandle", names[names.index("WriteFile"):],
                                 "the handle stays open")

                points = {case: io_checks.checked_report(self, run, build.verline,
                                                         run.exit_code)
                          for case, run in runs.items()}
                offsets = [offset for offset, _ in points.values()]
                self.assertEqual(len(set(offsets)), 3, f"each check has its own offset: {points}")
                targets = {call.split()[-1] for _, call in points.values()}
                self.assertEqual(len(targets), 1, f"all three call the same check: {points}")


if __name__ == "__main__":
    unittest.main()
