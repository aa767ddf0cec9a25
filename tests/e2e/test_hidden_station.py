"""No report where nobody can see it. A service or a deployment agent runs
its programs on a window station of its own, which is never visible; a
message box there would wait for ever for a click that cannot come. A
test-only launcher (programs/station_launcher.cpp) starts the shipped
program as such an agent does, on a new window station with a desktop of
its own, under a virtual display: a failing run must end at once with its
exit code and without calling MessageBoxA, a normal run must write its line
there as anywhere. The same launcher starting the program on its own,
visible station shows the box, which waits for OK.

The runs have a Wine prefix of their own, as the message box test's do:
Wine draws every window of a prefix with the graphics driver of the desktop
process that the prefix's first windowed run started."""

import os
import re
import subprocess
import time
import unittest

import suite_folders
import time_limits
import wine_environment
import wine_prefixes
import wine_routes
import wine_runs
import wine_versions
import x_display

WSF_VISIBLE = 1


def launched(stdout, stderr):
    """What the station launcher printed: the flags of the program's station
    and the program's exit code, or None for one that had not ended."""
    out = stdout.decode("latin-1")
    flags = re.search(r"^station flags: (\d+)\r?$", out, re.MULTILINE)
    code = re.search(r"^exit code: (\d+)\r?$", out, re.MULTILINE)
    if flags is None:
        raise AssertionError(f"the launcher could not start the program: {stderr[-500:]}")
    return int(flags.group(1)), int(code.group(1)) if code else None


def processes_in(folder):
    """The command lines of the processes of this machine that name
    `folder`: what a run there left running."""
    found = []
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            with open(f"/proc/{entry.name}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("latin-1")
        except OSError:
            continue
        if str(folder) in line or wine_environment.windows_path(folder) in line:
            found.append(line)
    return found


class HiddenStationTest(unittest.TestCase):
    def setUp(self):
        self.display = self.enterContext(x_display.VirtualDisplay())

    def prefix(self, build):
        """A prefix of the test's own, set to the suite's Windows version
        here: the copy may hold the registry as the build's wineserver last
        saved it, with a version that test_versions, running meanwhile, had
        set. Windows 95, 98 and ME have no window stations, so a run there
        shows its box."""
        prefix = wine_prefixes.private_prefix(build, "station", self.display.name)
        self.addCleanup(wine_prefixes.stop_wineserver, build, prefix)
        wine_prefixes.set_version(build, wine_versions.PREFIX_VERSION, prefix=prefix)
        return prefix

    def launch(self, build, prefix, folder, station, name, wait, trace=False):
        """Starts the build's verline.exe, copied into `folder`, through the
        launcher with `name` as its argument."""
        program = folder / "verline.exe"
        program.write_bytes(build.verline.read_bytes())
        return wine_runs.run(build, build.program("station_launcher"),
                             [station, str(wait), wine_environment.windows_path(program), name],
                             folder, trace=program if trace else None, prefix=prefix,
                             display=self.display.name, timeout=2 * wait)

    def test_a_failing_run_ends_at_once_without_a_box(self):
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                prefix = self.prefix(build)
                folder = suite_folders.fresh_folder("hidden_station", build.name, "failing")
                # The launcher waits for the program's end or its box's
                # appearance, whichever comes first; its limit is one that
                # only a hang reaches.
                result = self.launch(build, prefix, folder, "hidden", "missing\\v.txt",
                                     wait=build.run_timeout, trace=True)
                flags, exit_code = launched(result.stdout, result.stderr)
                self.assertEqual(flags & WSF_VISIBLE, 0, "the station is not visible")
                # The trace first: whether the program itself asked for a box
                # tells a fault of its own from a window that Wine made.
                calls = result.trace.names()
                self.assertNotIn("MessageBoxA", calls, "the program called MessageBoxA on the "
                                 "hidden station")
                self.assertNotIn(b"box shown", result.stdout, "a window of the program's process "
                                 f"appeared on the hidden station; its calls: {calls}")
                self.assertIsNotNone(exit_code, f"the program had neither ended nor shown a box "
                                     f"{build.run_timeout} s after its start: it hangs")
                self.assertEqual(exit_code, 3)
                self.assertEqual(result.exit_code, 0, str(result))

                # It asked, and was told that nobody sees the station.
                self.assertIn("GetUserObjectInformationA", calls)
                self.assertEqual(calls[-1], "ExitProcess")
                self.assertEqual(result.trace.named("ExitProcess")[0].arguments[0].dword, 3)
                self.assertFalse((folder / "missing").exists())
                self.assertEqual(processes_in(folder), [], "nothing of the run is left")

    def test_a_normal_run_writes_its_line(self):
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                prefix = self.prefix(build)
                folder = suite_folders.fresh_folder("hidden_station", build.name, "normal")
                result = self.launch(build, prefix, folder, "hidden", "v.txt",
                                     wait=build.run_timeout)
                self.assertEqual(launched(result.stdout, result.stderr), (0, 0))
                self.assertEqual((folder / "v.txt").read_bytes(), wine_versions.PREFIX_LINE)

    def test_on_a_visible_station_the_box_waits_for_ok(self):
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                prefix = self.prefix(build)
                folder = suite_folders.fresh_folder("hidden_station", build.name, "visible")
                program = folder / "verline.exe"
                program.write_bytes(build.verline.read_bytes())
                launcher = subprocess.Popen(
                    [str(build.loader), str(build.program("station_launcher")), "own",
                     str(build.run_timeout), wine_environment.windows_path(program),
                     "missing\\v.txt"],
                    cwd=folder, env=wine_environment.environment(build, display=self.display.name,
                                                                 prefix=prefix),
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.DEVNULL)
                try:
                    window = self.display.wait_for_window("Error", timeout=build.run_timeout)
                    button = self.display.wait_for_button(window, timeout=build.run_timeout)
                    # As in test_message_box: one that did not wait would
                    # have ended in this second.
                    time.sleep(1)
                    self.assertIsNone(launcher.poll(), "the program waits while the box is open")
                    self.display.click(window, *button)
                    out, _ = time_limits.communicate(launcher, build.run_timeout,
                                                     "station_launcher.exe own")
                finally:
                    if launcher.poll() is None:
                        launcher.kill()
                        launcher.wait()
                # The station launcher is the program's Windows parent: the
                # exit code is what it printed.
                flags, exit_code = launched(out, b"")
                self.assertEqual(flags & WSF_VISIBLE, WSF_VISIBLE)
                self.assertEqual(exit_code, 3)


if __name__ == "__main__":
    unittest.main()
