"""The version line for each Windows version that Wine can report."""

import unittest

import wine


class VersionLineTest(unittest.TestCase):
    def tearDown(self):
        wine.winecfg_version(wine.PREFIX_VERSION)

    def test_each_version_gives_its_line(self):
        for build in wine.builds():
            for version, line in wine.VERSION_LINES.items():
                with self.subTest(build=build.name, version=version):
                    wine.winecfg_version(version)
                    folder = wine.fresh_folder("versions", build.name, version)
                    result = wine.run(build, build.verline, ["version.txt"], folder)
                    self.assertEqual(result.exit_code, 0)
                    self.assertEqual((folder / "version.txt").read_bytes(), line)


if __name__ == "__main__":
    unittest.main()
