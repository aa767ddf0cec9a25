"""Runs of Windows programs under Wine: started as a Windows parent starts
them, with their whole exit code, what Wine wrote and the relay trace."""

import os
import pathlib
import re
import signal
import subprocess
import tempfile
from dataclasses import dataclass

import relay
from suite_folders import WORK_DIR
from wine_environment import environment, windows_path

# A start that Wine fails before any of the program runs (see run) is tried
# this often.
START_ATTEMPTS = 3


@dataclass
class Run:
    # The program's exit code: all 32 bits as its Windows parent, the
    # test-only launcher, read them with GetExitCodeProcess.
    exit_code: int
    stdout: bytes
    stderr: bytes
    trace: "relay.Trace | None"
    # The first thread of the process that the launcher started, as Wine's
    # debug output names it ("00e8").
    thread: "str | None" = None

    def __str__(self):
        """The run's exit code, what Wine itself wrote on standard error and
        the end of the standard output, for a failure message."""
        printed = f"; standard output: {self.stdout[-500:]!r}" if self.stdout else ""
        return f"exit code {self.exit_code}; {wine_output(self.stderr)}{printed}"


# The lines of Wine's debug channels that a traced run asks for: the calls,
# their returns and the trace messages. Everything else on standard error is
# Wine's own word (or the program's).
TRACE_LINE = re.compile(rb"^[0-9a-f]{4}:(Call |Ret  |trace:|Starting thread )")
WINE_OUTPUT_LIMIT = 3000


def wine_output(stderr):
    """What Wine wrote on standard error, without the lines of the debug
    channels that a traced run asked for, its last WINE_OUTPUT_LIMIT bytes
    at most."""
    lines = [line for line in stderr.splitlines() if not TRACE_LINE.match(line)]
    text = b"\n".join(lines)
    kept = len(stderr.splitlines()) - len(lines)
    cut = "" if len(text) <= WINE_OUTPUT_LIMIT else f", its last {WINE_OUTPUT_LIMIT} bytes"
    shown = text[-WINE_OUTPUT_LIMIT:].decode("latin-1")
    traced = f" ({kept} trace lines left out)" if kept else ""
    return f"Wine's standard error{traced}{cut}: {shown!r}" if text else \
        f"nothing on Wine's standard error{traced}"


class RunTimeout(AssertionError):
    """A run that did not end within its time limit."""


def run(build, program, arguments, cwd, trace=None, channels=(), account=None,
        timeout=None, prefix=None, stdin=None, guard=None, display=None, command_line=None):
    """Runs `program` of `build` under Wine with `arguments` in the folder
    `cwd`, started by the test-only launcher (programs/launcher.cpp) as a
    Windows parent starts it; the result's exit code is the one that parent
    reads, whole.

    The Linux status of a Wine process is no such code: it keeps the low 8
    bits (1113 arrives as 89), and through qemu-user a process that ended
    with its code may still be killed by the wineserver as it goes (137,
    SIGKILL) when many others run. The launcher's own status is not used
    either: it writes what it saw into a file (see Launch).

    `program` is a path of this machine, or a name or path as Windows knows
    it ("reg", "C:\\windows\\system32\\cmd.exe"), which CreateProcess
    looks for. The command line is the program's name in quotes and the
    arguments joined by the C run-time's rules, as Wine's loader joins them,
    and reaches the program as Unicode text (CreateProcessW); or, with
    `command_line` given as bytes, exactly those bytes through
    CreateProcessA; or, given as a string, exactly that text through
    CreateProcessW. A test that must hold the launcher's process itself
    (to click a box while it waits) starts it with Launch.

    With `trace` set to the path of a program, the run is made with
    Wine's relay trace, and the result holds the calls that this program's
    main thread made itself. `channels` adds further debug channels, such as
    "+seh". With an `account`, the run is made as that user, in its prefix;
    with a `prefix`, in that prefix. `stdin`, if given, is what the program
    reads from its standard input. With a `display` (an X display name),
    windows show there; without one, Wine shows none. `guard` is a command
    that the launcher's Wine process, and so every process it starts, runs
    under.
    """
    debug = ["-all", *channels]
    if trace is not None:
        debug += ["+relay", "+loaddll"]
    for attempt in range(1, START_ATTEMPTS + 1):
        with Launch(build, program, arguments, command_line, account) as launch:
            launched = run_linux(build, build.program("launcher"), launch.arguments, cwd,
                                 ",".join(debug), account, timeout, prefix, stdin, guard,
                                 display, launch.shown)
            began = launch.result_file.exists()
            started, not_started, exit_code = launch.result()
            thread = launch.thread()
        # Only a start of which nothing of the program ran is tried again:
        # one that Wine failed (under load its CreateProcess fails now and
        # then with ERROR_INTERNAL_ERROR, 1359), or a launcher that ended
        # before it made its result file, which it makes before it starts
        # anything (under load Wine's loader has ended so with 1).
        if not_started is not None:
            why = f"could not start {launch.shown}: error {not_started}"
        elif not began:
            why = (f"ended before it began (its Linux status {launched.returncode}; "
                   f"{wine_output(launched.stderr)}) for {launch.shown}")
        else:
            break
        print(f"the launcher {why} (attempt {attempt} of {START_ATTEMPTS})", flush=True)
    if exit_code is None:
        raise AssertionError(f"{launch.failure(started, not_started)}; the launcher's own Linux "
                             f"status {launched.returncode}; {wine_output(launched.stderr)}")
    result = Run(exit_code, launched.stdout, launched.stderr, None, thread)
    if trace is not None:
        # The launcher's own child is known by its thread: where it is the
        # traced program, the trace is read on that thread alone.
        own = thread if trace == program else None
        try:
            result.trace = relay.Trace.parse(launched.stderr.decode("latin-1"), trace, own)
        except (AssertionError, ValueError) as error:
            raise AssertionError(f"{error}, from a run of {launch.shown}: {result}") from None
    return result


class Launch:
    """One start of a program through the test-only launcher, for a `with`
    block: the launcher's arguments, and a result file of its own (in a
    folder that an `account` can write) that the launcher fills."""

    def __init__(self, build, program, arguments, command_line=None, account=None):
        name = program if isinstance(program, str) and not program.startswith("/") else \
            windows_path(program)
        # A path of this machine is handed to CreateProcess as the program
        # to start; a Windows name is found by the command line.
        path = "" if name == program else name
        if command_line is None:
            # A file name holds no quotation mark: the name in quotes is whole.
            joined = subprocess.list2cmdline(arguments)
            mode, line = ["--utf-8"], f'"{name}"{" " if arguments else ""}{joined}'.encode()
        elif isinstance(command_line, str):
            mode, line = ["--utf-8"], command_line.encode()
        else:
            mode, line = [], command_line
        self.shown = (f"{pathlib.PureWindowsPath(name).name} "
                      f"{arguments if command_line is None else line}")
        self.folder = tempfile.TemporaryDirectory(dir=WORK_DIR, prefix="launch-")
        self.result_file = pathlib.Path(self.folder.name) / "result"
        if account is not None:
            os.chown(self.folder.name, account.uid, account.gid)
        self.arguments = ["--result", windows_path(self.result_file), *mode, path.encode().hex(),
                          line.hex()]

    def command(self, build):
        """The command that starts the launcher as a Linux process."""
        return [str(build.loader), str(build.program("launcher")), *self.arguments]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.folder.cleanup()

    def result(self):
        """What the launcher wrote into its result file: (whether it
        started the program, the error number where it could not, the exit
        code where the program ended)."""
        text = self.result_file.read_text() if self.result_file.exists() else ""
        started = "started" in text.splitlines()
        not_started = re.search(r"^not started: error (\d+)$", text, re.MULTILINE)
        ended = re.search(r"^exit code (\d+)$", text, re.MULTILINE)
        return (started, int(not_started.group(1)) if not_started else None,
                int(ended.group(1)) if ended else None)

    def thread(self):
        """The first thread of the process that the launcher started, as
        Wine's debug output names it; None where it started none."""
        text = self.result_file.read_text() if self.result_file.exists() else ""
        named = re.search(r"^thread ([0-9a-f]+)$", text, re.MULTILINE)
        return named.group(1) if named else None

    def failure(self, started, not_started):
        what = (f"could not start it: error {not_started}" if not_started is not None else
                "started it but did not report its end" if started else
                "ended before it began" if not self.result_file.exists() else
                "ended between its start and the program's, without a word")
        return f"the launcher {what} ({self.shown})"

    def exit_code(self):
        """The program's exit code, once the launcher has ended; a failure
        where it gave none."""
        started, not_started, exit_code = self.result()
        if exit_code is None:
            raise AssertionError(self.failure(started, not_started))
        return exit_code


def run_linux(build, program, arguments, cwd, debug="-all", account=None, timeout=None,
              prefix=None, stdin=None, guard=None, display=None, shown=None):
    """Runs a Windows program under Wine's loader as a Linux process and
    returns its subprocess result: its status is Linux's, not the one a
    Windows parent sees (see run). Options as for run; `debug` is
    WINEDEBUG, `shown` names the run in a failure message."""
    command = [str(build.loader), str(program), *arguments]
    env = environment(build, debug, display=display, prefix=prefix)
    if account is not None:
        command = account.command(command)
        env = account.environment(build, debug)
    if guard is not None:
        command = [*guard, *command]
    # Output goes to files rather than pipes: a helper process that Wine
    # starts may inherit them and outlive the run. A session of its own, so
    # that a run that hangs is ended with every process it started.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.TemporaryFile() as given:
        given.write(stdin or b"")
        given.seek(0)
        limit = timeout or build.run_timeout
        process = subprocess.Popen(
            command, cwd=cwd, env=env, stdin=subprocess.DEVNULL if stdin is None else given,
            stdout=out, stderr=err, start_new_session=True)
        try:
            process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            end_session(process)
            err.seek(0)
            raise RunTimeout(f"{shown or program} {'' if shown else arguments} did not end "
                             f"within {limit} s ({build.name} Wine, {build.route}), a limit "
                             f"that only a hang reaches, and was killed; "
                             f"{wine_output(err.read())}") from None
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(command, process.returncode, out.read(), err.read())


def end_session(process):
    """Kills a process started in a session of its own, and every process of
    that session, and waits for it."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:  # the session has ended meanwhile
        pass
    process.wait()
