"""Which builds the suite runs: the 64-bit test build always, and the
shipped 32-bit program too wherever the machine can execute 32-bit code."""

import unittest

import wine


def run_32_bit_program():
    """Whether the 32-bit program runs here, and if not, why not."""
    build = wine.BUILDS["win32"]
    if not build.loader.exists():
        return False, f"there is no 32-bit Wine loader ({build.loader})"
    folder = wine.fresh_folder("builds", build.name)
    try:
        result = wine.run(build, build.verline, ["v.txt"], folder)
    except OSError as error:  # such as "Exec format error" from the loader itself
        return False, f"Wine's 32-bit loader cannot be started: {error}"
    if result.exit_code == 0 and (folder / "v.txt").exists():
        return True, ""
    return False, f"Wine's 32-bit loader fails: {result.stderr.decode('latin-1').strip()[-200:]}"


class BuildsTest(unittest.TestCase):
    def test_the_32_bit_program_runs_where_it_can(self):
        names = [build.name for build in wine.builds()]
        self.assertIn("win64", names)
        runs, why_not = run_32_bit_program()
        self.assertEqual("win32" in names, runs, f"the suite's choice; {why_not}")
        if not runs:
            self.skipTest("the shipped 32-bit program is not run: this machine cannot "
                          f"execute 32-bit x86 code; {why_not}")


if __name__ == "__main__":
    unittest.main()
