"""Which builds the suite runs: the 64-bit program always, and the
shipped 32-bit program under 32-bit Wine, natively where the machine can
execute 32-bit code and through qemu-user where it cannot. Only Debian's
archive out of reach when qemu-user is to be fetched, which is outside the
project, may leave the shipped program out."""

import subprocess
import unittest

import suite_folders
import time_limits
import wine_routes
import wine_runs
import wine_versions


def starts(loader):
    """None where `loader --version` runs, else why not."""
    try:
        time_limits.run([str(loader), "--version"], wine_routes.RUN_TIMEOUT,
                        stdin=subprocess.DEVNULL, capture_output=True, check=True)
    except OSError as error:  # "Exec format error" where 32-bit code cannot run
        return f"{loader}: {error.strerror}"
    except subprocess.CalledProcessError as error:
        return f"{loader} fails: {error.stderr.decode('latin-1').strip()[-200:]}"
    return None


class BuildsTest(unittest.TestCase):
    def test_the_shipped_program_runs_wherever_32_bit_wine_starts(self):
        names = [build.name for build in wine_routes.builds()]
        self.assertIn("win64", names)
        route, loader = wine_routes.wine32()
        native = wine_routes.WINE_DIR / "wine"
        native_refusal = starts(native) if native.exists() else f"there is no {native}"
        if native_refusal is None:
            self.assertEqual((route, loader), ("native", native))
        elif route == "":
            refusal = wine_routes.wine32_refusal()
            # Our own route set-up failing is a fault, not a reason to skip;
            # Debian's archive out of reach is not ours.
            self.assertTrue(wine_routes.wine32_emulated_refusal().startswith("unreachable:"),
                            refusal)
            self.assertNotIn("win32", names)
            self.skipTest(f"the shipped 32-bit program is not run: {refusal}")
        else:
            self.assertEqual(route, "emulated", f"the native loader does not start: {native_refusal}")
            self.assertIsNone(starts(loader))
        self.assertIn("win32", names)
        build = wine_routes.BUILDS["win32"]
        self.assertEqual((build.loader, build.route), (loader, route))
        folder = suite_folders.fresh_folder("builds", build.name)
        result = wine_runs.run(build, build.verline, ["v.txt"], folder)
        self.assertEqual(result.exit_code, 0, str(result))
        self.assertEqual((folder / "v.txt").read_bytes(), wine_versions.PREFIX_LINE)
        print(f"the shipped 32-bit program ran under 32-bit Wine, {route}: {loader}")


if __name__ == "__main__":
    unittest.main()
