"""The version line for each Windows version that Wine can report: every
version from Windows 95 on for the shipped 32-bit program, the 64-bit
editions for the 64-bit program."""

import unittest

import suite_folders
import wine_prefixes
import wine_routes
import wine_runs
import wine_versions

TOP_BIT = 0x80000000


class VersionLineTest(unittest.TestCase):
    def test_each_version_gives_its_line(self):
        for build in wine_routes.builds():
            self.addCleanup(wine_prefixes.set_version, build, wine_versions.PREFIX_VERSION)
            for version, line in build.version_lines.items():
                with self.subTest(build=build.name, version=version):
                    wine_prefixes.set_version(build, version)
                    folder = suite_folders.fresh_folder("versions", build.name, version)
                    result = wine_runs.run(build, build.verline, ["version.txt"], folder,
                                           trace=build.verline)
                    self.assertEqual(result.exit_code, 0, str(result))
                    self.assertEqual((folder / "version.txt").read_bytes(), line)

                    # The line is made of the value's two low bytes alone:
                    # Windows 95, 98 and ME set the top bit and put a build
                    # number in the upper half, which the line leaves out.
                    (call,) = result.trace.named("GetVersion")
                    value = call.result & 0xFFFFFFFF  # a 64-bit trace shows all of rax
                    self.assertEqual(line, b"%d.%d\r\n" % (value & 0xFF, (value >> 8) & 0xFF),
                                     f"GetVersion returned {value:08x}")
                    self.assertEqual(bool(value & TOP_BIT), version in wine_versions.WINDOWS_9X,
                                     f"GetVersion returned {value:08x}")


if __name__ == "__main__":
    unittest.main()
