"""Which builds the suite runs: the 64-bit test build always, and the
shipped 32-bit program too wherever the machine can execute 32-bit code."""

import subprocess
import unittest

import wine


def why_32_bit_code_cannot_run():
    """None where Wine's 32-bit loader runs on this machine, else why not."""
    loader = wine.BUILDS["win32"].loader
    if not loader.exists():
        return f"there is no 32-bit Wine loader ({loader})"
    try:
        subprocess.run([str(loader), "--version"], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=wine.RUN_TIMEOUT, check=True)
    except OSError as error:  # "Exec format error" where 32-bit code cannot run
        return f"this machine cannot execute 32-bit x86 code: {loader}: {error.strerror}"
    except subprocess.CalledProcessError as error:
        return f"{loader} fails: {error.stderr.decode('latin-1').strip()[-200:]}"
    return None


class BuildsTest(unittest.TestCase):
    def test_the_shipped_program_runs_where_it_can(self):
        names = [build.name for build in wine.builds()]
        self.assertIn("win64", names)
        why_not = why_32_bit_code_cannot_run()
        self.assertEqual("win32" in names, why_not is None, f"the suite's choice; {why_not}")
        if why_not is not None:
            self.skipTest(f"the shipped 32-bit program is not run: {why_not}")
        build = wine.BUILDS["win32"]
        folder = wine.fresh_folder("builds", build.name)
        result = wine.run(build, build.verline, ["v.txt"], folder)
        self.assertEqual(result.exit_code, 0)
        self.assertEqual((folder / "v.txt").read_bytes(), wine.PREFIX_LINE)


if __name__ == "__main__":
    unittest.main()
