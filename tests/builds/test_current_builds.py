"""The build knows what its programs are made from, and builds.current asks
it by content: in a copy of the sources with a 32-bit build of its own, a
change of scripts/pe_image.py (read by the layout step after the link, not
by the compiler) makes the build stale until the build has made the
programs again; a file touched, or put back to the bytes it was built from,
leaves the build current."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = pathlib.Path(os.environ["VERLINE_SOURCE_DIR"])
CHECK = SOURCE_DIR / "tests" / "builds" / "current_builds.py"
PRESET = "win32"
# A build with every core takes about a minute on a quiet 8-core machine;
# only a hung one reaches this.
BUILD_TIMEOUT = 1800


def tracked_files(source_dir):
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            cwd=source_dir, capture_output=True, check=True).stdout
    return [name for name in listed.decode().split("\0") if (source_dir / name).is_file()]


class CurrentBuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="current-builds-")
        cls.sources = pathlib.Path(cls.work.name) / "sources"
        for name in tracked_files(SOURCE_DIR):
            (cls.sources / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(SOURCE_DIR / name, cls.sources / name)
        cls.build()

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    @classmethod
    def build(cls):
        for command in (["cmake", "--preset", PRESET],
                        ["cmake", "--build", "--preset", PRESET, "-j", str(os.cpu_count())]):
            try:
                made = subprocess.run(command, cwd=cls.sources, stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=BUILD_TIMEOUT)
            except subprocess.TimeoutExpired:
                raise AssertionError(f"{' '.join(command)} did not end within {BUILD_TIMEOUT} s, "
                                     "a limit that only a hang reaches") from None
            if made.returncode != 0:
                raise AssertionError(f"{' '.join(command)} failed: {made.stdout[-3000:]}"
                                     f"{made.stderr[-3000:]}")

    def check(self):
        """builds.current on the copy: its exit code and what it said."""
        checked = subprocess.run([sys.executable, CHECK, self.sources, PRESET],
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=BUILD_TIMEOUT)
        return checked.returncode, checked.stdout + checked.stderr

    def assert_current(self, why):
        code, said = self.check()
        self.assertEqual(code, 0, f"{why}: {said}")
        self.assertEqual(said.strip(), f"current: build/{PRESET}", why)

    def test_a_change_of_the_layout_step_s_reader(self):
        pe_image = self.sources / "scripts" / "pe_image.py"
        program = self.sources / "build" / PRESET / "verline.exe"
        built = pe_image.read_bytes()
        self.assert_current("a fresh build")

        pe_image.write_bytes(built + b"# another line\n")
        code, said = self.check()
        self.assertEqual(code, 1, said)
        self.assertIn(f"build/{PRESET}/verline.exe was made from another scripts/pe_image.py: "
                      f"rebuild {PRESET} (cmake --build --preset {PRESET})", said)

        pe_image.write_bytes(built)
        self.assert_current("pe_image.py put back to the bytes it was built from")

        for touched in (pe_image, self.sources / "src" / "runtime" / "exit.h"):
            os.utime(touched)
        self.assert_current("files touched without a change")

        # The build itself knows the file: changed, it links the program
        # again (the linker's output is new) and records what it read.
        pe_image.write_bytes(built + b"# another line\n")
        linked = program.with_name("verline.linked.exe")
        linked_before = linked.stat().st_mtime_ns
        self.build()
        self.assertGreater(linked.stat().st_mtime_ns, linked_before,
                           "the build did not link the program again")
        self.assert_current("built again after the change")


if __name__ == "__main__":
    unittest.main()
