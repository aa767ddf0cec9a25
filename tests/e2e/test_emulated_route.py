"""The emulated route (32-bit Wine through qemu-user), tested on every
machine, also where the native 32-bit loader runs and the rest of the suite
does not need the route: the shipped program started through it under
i386_guard, which kills any process that makes a system call through the
i386 ABI. Every process of those runs, the wineserver and Wine's services
included, starts under the guard, so a run that passes ran no 32-bit code
natively."""

import os
import pathlib
import shutil
import signal
import subprocess
import unittest

import suite_folders
import time_limits
import wine_prefixes
import wine_routes
import wine_runs

GUARD = pathlib.Path(os.environ["VERLINE_I386_GUARD"])
I386_SYSTEM_CALL = pathlib.Path(os.environ["VERLINE_I386_SYSTEM_CALL"])
PATH_NOT_FOUND = 3


def killed_by(signal_number):
    """A subprocess's return code for a process killed by the signal."""
    return -signal_number


class GuardTest(unittest.TestCase):
    """The guard and the tools it is tried on are Linux programs, and what
    is checked is how Linux ended them (a signal): their Linux status is
    all there is."""

    def run_tool(self, *command):
        return time_limits.run([str(part) for part in command], wine_routes.RUN_TIMEOUT,
                               stdin=subprocess.DEVNULL, capture_output=True)

    def seccomp_status(self, *guard):
        status = self.run_tool(*guard, "/bin/cat", "/proc/self/status")
        self.assertEqual(status.returncode, 0, status.stderr)
        fields = dict(line.split(":\t", 1) for line in status.stdout.decode().splitlines()
                      if ":\t" in line)
        return fields["Seccomp"], int(fields["Seccomp_filters"])

    def test_the_filter_is_in_place_for_the_command(self):
        _, filters_before = self.seccomp_status()
        self.assertEqual(self.seccomp_status(GUARD), ("2", filters_before + 1))

    def test_an_i386_system_call_kills_the_process(self):
        unguarded = self.run_tool(I386_SYSTEM_CALL)
        guarded = self.run_tool(GUARD, I386_SYSTEM_CALL)
        if unguarded.returncode == killed_by(signal.SIGSEGV):
            # Where the kernel refuses i386 system calls outright, as a
            # kernel without IA32 emulation does, `int $0x80` faults before
            # any filter sees it: the guard's kill cannot be seen here, nor
            # is there anything for it to stop.
            self.assertNotEqual(guarded.returncode, 0)
            print("this kernel takes no i386 system calls (int $0x80 dies of SIGSEGV without "
                  "the guard): the guard's kill cannot be shown here")
            return
        if unguarded.returncode == 0:
            self.assertIn(b"getpid through the i386 ABI", unguarded.stdout)
        else:
            self.assertEqual(unguarded.returncode, killed_by(signal.SIGSYS), unguarded.stdout)
            print("the suite itself runs under a filter that forbids i386 system calls")
        self.assertEqual(guarded.returncode, killed_by(signal.SIGSYS), guarded.stdout)

    def test_the_native_32_bit_loader_never_runs_under_it(self):
        native = wine_routes.WINE_DIR / "wine"
        guarded = self.run_tool(GUARD, native, "--version")
        try:
            unguarded = self.run_tool(native, "--version")
        except OSError as error:
            # The kernel refuses to execute it at all.
            self.assertEqual(error.strerror, "Exec format error")
            self.assertEqual(guarded.returncode, 127, guarded.stderr)
            self.assertIn(b"Exec format error", guarded.stderr)
            return
        if unguarded.returncode != 0:
            self.assertEqual(unguarded.returncode, killed_by(signal.SIGSYS), unguarded.stderr)
            print("the suite itself runs under a filter that forbids i386 system calls")
        self.assertEqual(guarded.returncode, killed_by(signal.SIGSYS), guarded.stdout)


class EmulatedRouteTest(unittest.TestCase):
    def test_the_shipped_program_through_qemu_under_the_guard(self):
        build = wine_routes.wine32_emulated()
        if build is None:
            refusal = wine_routes.wine32_emulated_refusal()
            # Our own set-up failing is a fault, not a reason to skip.
            self.assertTrue(refusal.startswith("unreachable:"), refusal)
            self.skipTest(f"the emulated route is not set up: {refusal}")
        self.assertNotEqual(build.loader, wine_routes.WINE_DIR / "wine")
        # A prefix of its own, whose wineserver and services start under the
        # guard, so that every Wine process of these runs descends from it.
        prefix = wine_prefixes.private_prefix(build, "emulated_route", guard=[str(GUARD)])
        self.addCleanup(shutil.rmtree, prefix, ignore_errors=True)
        self.addCleanup(wine_prefixes.stop_wineserver, build, prefix)
        guarded = {"prefix": prefix, "guard": [str(GUARD)]}

        def run(program, arguments, folder):
            return wine_runs.run(build, program, arguments, folder, **guarded)

        def set_version(version):
            result = run("reg", ["add", "HKCU\\Software\\Wine", "/v", "Version", "/d", version,
                                 "/f"], suite_folders.WORK_DIR)
            self.assertEqual(result.exit_code, 0, str(result))

        for version in ("win7", "win98"):
            with self.subTest(version=version):
                set_version(version)
                folder = suite_folders.fresh_folder("emulated_route", version)
                result = run(build.verline, ["v.txt"], folder)
                self.assertEqual(result.exit_code, 0, str(result))
                self.assertEqual((folder / "v.txt").read_bytes(), build.version_lines[version])
        with self.subTest(case="a folder that does not exist"):
            folder = suite_folders.fresh_folder("emulated_route", "missing")
            result = run(build.verline, ["missing\\v.txt"], folder)
            self.assertEqual(result.exit_code, PATH_NOT_FOUND, str(result))
            self.assertEqual(list(folder.iterdir()), [])
        print(f"the shipped program ran through {build.loader} under {GUARD.name}")


if __name__ == "__main__":
    unittest.main()
