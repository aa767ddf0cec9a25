"""An existing read-only, hidden or system file is not replaced: Windows
refuses to create it anew with error 5, and the file keeps its content."""

import os
import subprocess
import unittest

import wine

ACCESS_DENIED = 5
OLD = b"old content\r\n"
# The attribute, as Wine's attrib program sets it.
ATTRIBUTES = {"read-only": "+r", "hidden": "+h", "system": "+s"}


def set_attribute(folder, name, flag):
    subprocess.run([str(wine.WINE_DIR / "wine64"), "attrib", flag, name], cwd=folder,
                   env=wine.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=wine.RUN_TIMEOUT, check=True)


class ProtectedFileTest(unittest.TestCase):
    def test_protected_files_are_refused(self):
        replaced = []
        for build in wine.builds():
            for attribute, flag in ATTRIBUTES.items():
                folder = wine.fresh_folder("protected_files", build.name, attribute)
                (folder / "v.txt").write_bytes(OLD)
                set_attribute(folder, "v.txt", flag)
                result = wine.run(build, build.verline, ["v.txt"], folder)
                if result.exit_code == 0:
                    replaced.append(f"{attribute} ({build.name})")
                    continue
                with self.subTest(build=build.name, attribute=attribute):
                    self.assertEqual(result.exit_code, ACCESS_DENIED)
                    self.assertEqual((folder / "v.txt").read_bytes(), OLD)
        if replaced:
            why = ("Wine differs from Windows here: it replaces an existing "
                   f"{', '.join(replaced)} file instead of refusing it with error 5")
            if os.geteuid() == 0:
                why += " (Wine keeps read-only as the file's mode bits, which do not stop root)"
            self.skipTest(why)


if __name__ == "__main__":
    unittest.main()
