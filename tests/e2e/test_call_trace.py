"""The program's own calls to Windows, read from Wine's relay trace."""

import unittest

import io_checks
import relay
import suite_folders
import wine_routes
import wine_runs
import wine_versions

GENERIC_WRITE = 0x40000000
FILE_SHARE_READ = 1
CREATE_ALWAYS = 2
FILE_ATTRIBUTE_NORMAL = 0x80
FILE_TYPE_DISK = 1
FILE_TYPE_CHAR = 2
LINE = wine_versions.PREFIX_LINE


class CallTraceTest(unittest.TestCase):
    def traced_run(self, build, case, arguments):
        folder = suite_folders.fresh_folder("call_trace", build.name, case)
        return folder, wine_runs.run(build, build.verline, arguments, folder, trace=build.verline)

    def check_create(self, call, name):
        """CreateFileA with exactly the name and the arguments it must have."""
        name_argument, access, share, security, disposition, flags, template = call.arguments
        self.assertEqual(name_argument.text, name)
        self.assertEqual(access.dword, GENERIC_WRITE)
        self.assertEqual(share.dword, FILE_SHARE_READ)
        self.assertEqual(security.value, 0)
        self.assertEqual(disposition.dword, CREATE_ALWAYS)
        self.assertEqual(flags.dword, FILE_ATTRIBUTE_NORMAL)
        self.assertEqual(template.value, 0)

    def test_a_disk_file(self):
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                folder, result = self.traced_run(build, "disk file", ["v.txt"])
                self.assertEqual(result.exit_code, 0, str(result))
                self.assertEqual((folder / "v.txt").read_bytes(), LINE)
                trace = result.trace
                names = trace.names()
                self.assertEqual(names.count("CreateFileA"), 1, names)
                self.assertEqual(names.count("GetVersion"), 1, names)
                create = trace.named("CreateFileA")[0]
                self.check_create(create, b"v.txt")
                handle = create.result
                (file_type,) = trace.named("GetFileType")
                self.assertEqual(file_type.arguments[0].value, handle)
                self.assertEqual(file_type.result, FILE_TYPE_DISK)
                # The one write carries the whole line, right before the handle
                # is closed. (That it is the close's write, and not one at the
                # line end, shows where a full disk fails: test_full_disk.)
                (write,) = trace.named("WriteFile")
                file, _, count, written, overlapped = write.arguments
                self.assertEqual(file.value, handle)
                self.assertEqual(count.dword, len(LINE))
                self.assertNotEqual(written.value, 0)
                self.assertEqual(overlapped.value, 0)
                after_type = names[names.index("GetFileType") + 1:]
                self.assertEqual(after_type[:2], ["WriteFile", "CloseHandle"], names)
                # The version is asked before the file is created: on the NT
                # family the name is first compared with the Unicode command
                # line (test_code_page).
                before_create = names[names.index("GetVersion"):names.index("CreateFileA")]
                self.assertEqual(before_create,
                                 ["GetVersion", "LoadLibraryA", "GetProcAddress", "GetProcAddress",
                                  "GetCommandLineW", "MultiByteToWideChar"], names)
                (close,) = trace.named("CloseHandle")
                self.assertEqual(close.arguments[0].value, handle)
                self.assertEqual(names.count("MessageBoxA"), 0, names)
                self.assertEqual(names[-1], "ExitProcess")
                self.assertEqual(trace.calls[-1].arguments[0].dword, 0)

    def test_no_argument_touches_nothing(self):
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                folder, result = self.traced_run(build, "no argument", [])
                self.assertEqual(result.exit_code, 0, str(result))
                self.assertEqual(list(folder.iterdir()), [])
                names = result.trace.names()
                # The count reads the ANSI line, then asks the Unicode line
                # whether the ANSI copy lost an argument; none is taken.
                self.assertEqual(names.count("GetCommandLineA"), 1, names)
                self.assertEqual(names.count("GetCommandLineW"), 1, names)
                # RtlAllocateHeap: HeapAlloc, as Wine forwards it.
                for absent in ("RtlAllocateHeap", "CreateFileA", "WriteFile", "MessageBoxA"):
                    self.assertNotIn(absent, names)
                self.assertEqual(names[-1], "ExitProcess")
                self.assertEqual(result.trace.calls[-1].arguments[0].dword, 0)

    def test_a_character_device_gets_the_line_at_its_end(self):
        """On a character device the line goes out at the line end, before
        the check after the version line: the always-full device fails
        there, and the null device takes it in one call, leaving the close
        nothing to write."""
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                _, full = self.traced_run(build, "full device", ["Z:\\dev\\full"])
                _, null = self.traced_run(build, "null device", ["NUL"])
                self.assertEqual(full.exit_code, 112, str(full))
                self.assertEqual(null.exit_code, 0, str(null))
                for result in (full, null):
                    (file_type,) = result.trace.named("GetFileType")
                    self.assertEqual(file_type.result, FILE_TYPE_CHAR)
                    (write,) = result.trace.named("WriteFile")
                    self.assertEqual(write.arguments[2].dword, len(LINE))
                (full_write,) = full.trace.named("WriteFile")
                (null_write,) = null.trace.named("WriteFile")
                self.assertEqual(full_write.result, 0)
                self.assertEqual(null_write.return_address, full_write.return_address,
                                 "both devices are written from the same place")
                self.assertNotIn("CloseHandle", full.trace.names(), "the handle stays open")
                names = null.trace.names()
                self.assertEqual(names[names.index("WriteFile") + 1], "CloseHandle")

    def test_failures_show_the_report_then_exit(self):
        cases = [("missing folder", ["missing\\v.txt"], 3), ("full device", ["Z:\\dev\\full"], 112)]
        for build in wine_routes.builds():
            offsets = {}
            for case, arguments, error_number in cases:
                with self.subTest(build=build.name, case=case):
                    _, result = self.traced_run(build, case, arguments)
                    self.assertEqual(result.exit_code, error_number, str(result))
                    create = result.trace.named("CreateFileA")[0]
                    self.check_create(create, arguments[0].encode())
                    offsets[case] = io_checks.checked_report(
                        self, result.trace, build.verline, error_number)
                    # The run's own processes: the launcher, its parent, and
                    # the program that it started, once. The report loads
                    # user32, which starts the prefix's desktop process where
                    # none runs; the suite starts it first
                    # (wine_prefixes.hold_desktop), but one that Wine starts
                    # during the run anyway is Wine's, and does not count.
                    text = result.stderr.decode("latin-1")
                    own = [relay.loading_thread(text, "launcher.exe"), result.thread]
                    self.assertEqual(relay.programs_loaded(text, own),
                                     ["launcher.exe", build.verline.name],
                                     "the programs of the run's own processes")
            if len(offsets) < len(cases):
                continue  # a failed case has said why
            with self.subTest(build=build.name, case="check points"):
                (after_open, call), (after_line, other_call) = offsets.values()
                self.assertNotEqual(after_open, after_line, "each check has its own offset")
                self.assertEqual(call.split()[-1], other_call.split()[-1], "the same check")


class TraceAttributionTest(unittest.TestCase):
    """What a trace is read from, on a trace written here: the run's own
    processes, where Wine starts one of its own during the run (its desktop
    process) whose records land among the program's."""

    LAUNCHER, PROGRAM, DESKTOP = "0024", "00e8", "00f0"

    @staticmethod
    def loaded(thread, path):
        return (f'{thread}:trace:loaddll:build_module Loaded L"{path}" at '
                f"0000000140000000: native\n")

    def trace(self, program_load=None):
        """The text of a run: the launcher, the program (its load, its
        version asked, its exit), and the desktop process started between,
        one of whose records ends on the line of the program's."""
        program = build_program()
        return (self.loaded(self.LAUNCHER, "Z:\\tools\\launcher.exe")
                + (program_load or self.loaded(self.PROGRAM, f"Z:\\tools\\{program.name}"))
                + f"{self.PROGRAM}:Call KERNEL32.GetVersion() ret=140001100\n"
                + self.loaded(self.DESKTOP, "C:\\windows\\system32\\explorer.exe")
                + f"{self.PROGRAM}:Ret  KERNEL32.GetVersion() retval=1db10106 ret=140001100"
                + f"{self.DESKTOP}:Call user32.GetDesktopWindow() ret=140002000\n"
                + f"{self.PROGRAM}:Call KERNEL32.ExitProcess(00000003) ret=140001200\n")

    def test_wine_s_own_processes_do_not_count(self):
        program = build_program()
        text = self.trace()
        self.assertEqual(relay.programs_loaded(text),
                         ["launcher.exe", program.name, "explorer.exe"])
        self.assertEqual(relay.programs_loaded(text, [relay.loading_thread(text, "launcher.exe"),
                                                      self.PROGRAM]),
                         ["launcher.exe", program.name])
        trace = relay.Trace.parse(text, program, self.PROGRAM)
        self.assertEqual(trace.names(), ["GetVersion", "ExitProcess"])
        self.assertEqual(trace.named("GetVersion")[0].result, 0x1DB10106)

    def test_a_torn_doubled_or_misplaced_load_of_the_program_fails(self):
        """Misplaced: loaded by another process than the one that the
        launcher started."""
        program = build_program()
        whole = self.loaded(self.PROGRAM, f"Z:\\tools\\{program.name}")
        cut = len(whole) // 2
        loads = {"doubled": (whole + whole, 2),
                 "torn": (whole[:cut] + self.loaded(self.DESKTOP, "C:\\x.exe") + whole[cut:], 0),
                 "misplaced": (self.loaded(self.DESKTOP, f"Z:\\tools\\{program.name}"), 0)}
        for case, (load, times) in loads.items():
            with self.subTest(case=case):
                with self.assertRaisesRegex(AssertionError, rf"loaded {times} times"):
                    relay.Trace.parse(self.trace(load), program, self.PROGRAM)


def build_program():
    """A shipped program whose image the trace is read against."""
    return wine_routes.builds()[0].verline


if __name__ == "__main__":
    unittest.main()
