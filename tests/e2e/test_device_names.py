"""Names that Windows keeps for its devices (CON, NUL, AUX, COM1 to COM9,
PRN, LPT1 to LPT9, CONIN$, CONOUT$), with and without an extension and a
folder, as argument 1: the rows of tests/cases/device_names.json, each run
by both builds. What each run ends with, what it creates, and what reaches
the one serial port of the prefix.

The prefix is one of the test's own whose ports are the test's: COM1 is a
pseudo-terminal that the test reads, every other COM and LPT name has no
device behind it, so that no run writes to a port of this machine and the
outcome is the same on every machine."""

import unittest

import case_tables
import io_checks
import prefix_ports
import suite_folders
import wine_prefixes
import wine_routes
import wine_runs
import wine_versions

ROWS = case_tables.rows("device_names.json")
# The folder that each case's folder holds, for the names in a folder.
SUB = "sub"
# The error of a console that the program does not have.
NO_CONSOLE = 6  # ERROR_INVALID_HANDLE


def snapshot(folder):
    """Every folder and file under `folder`, with the files' bytes."""
    return {str(p.relative_to(folder)): (None if p.is_dir() else p.read_bytes())
            for p in sorted(folder.rglob("*"))}


class DeviceNamesTest(unittest.TestCase):
    def device_prefix(self, build):
        """A prefix of the test's own whose COM1 is a SerialPort's and whose
        other ports have no device (prefix_ports.replace_ports)."""
        prefix = wine_prefixes.private_prefix(build, "device_names")
        self.addCleanup(wine_prefixes.stop_wineserver, build, prefix)
        port = prefix_ports.SerialPort(
            suite_folders.WORK_DIR / f"device-names-{build.name}-com1")
        self.addCleanup(port.close)
        prefix_ports.replace_ports(prefix, port)
        return prefix, port

    def test_the_reserved_names(self):
        for build in wine_routes.builds():
            prefix, port = self.device_prefix(build)
            traced = False
            for row in ROWS:
                with self.subTest(build=build.name, name=row["name"]):
                    folder = suite_folders.fresh_folder("device_names", build.name, row["what"])
                    (folder / SUB).mkdir()
                    before = snapshot(folder)
                    # The first run refused for the console is traced, for
                    # its report.
                    trace = (build.verline if row["exit_code"] == NO_CONSOLE and not traced
                             else None)
                    result = wine_runs.run(build, build.verline, [row["name"]], folder,
                                           trace=trace, prefix=prefix)
                    received = port.received()
                    reaches = row.get("reaches")
                    self.assertIn(reaches, (None, "null", "port", "file"), "a row's reaches")
                    self.assertEqual(result.exit_code, row["exit_code"], str(result))
                    line = wine_versions.PREFIX_LINE
                    created = {**before, row["name"]: line} if reaches == "file" else before
                    self.assertEqual(snapshot(folder), created)
                    self.assertEqual(received, line if reaches == "port" else b"",
                                     "what reached the serial port")
                    if trace is not None:
                        traced = True
                        io_checks.checked_report(self, result.trace, build.verline, NO_CONSOLE,
                                                 "open")


if __name__ == "__main__":
    unittest.main()
