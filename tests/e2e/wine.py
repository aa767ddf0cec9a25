"""Runs the Windows builds under Wine for the end-to-end tests.

The suite's fixture (wine_fixture.sh) has created the Wine prefix, started a
persistent wineserver for it and written the list of builds that this
machine can run; CTest passes the folders in the environment:
  VERLINE_SOURCE_DIR  the source tree, with the builds under build/
  VERLINE_E2E_WORK    this suite's folder in the build tree
"""

import functools
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass

import relay
import time_limits

SOURCE_DIR = pathlib.Path(os.environ["VERLINE_SOURCE_DIR"])
WORK_DIR = pathlib.Path(os.environ["VERLINE_E2E_WORK"])
WINE_DIR = pathlib.Path("/usr/lib/wine")

# What GetVersion reports for each Windows version a prefix can be set to,
# to a program that declares no compatibility with particular Windows
# releases. A 32-bit prefix offers every version from Windows 95 on; a
# 64-bit one only those that had a 64-bit edition.
VERSION_LINES_32 = {
    "win95": b"4.0\r\n",
    "win98": b"4.10\r\n",
    "winme": b"4.90\r\n",
    "nt40": b"4.0\r\n",
    "win2k": b"5.0\r\n",
    "winxp": b"5.1\r\n",
    "win2k3": b"5.2\r\n",
    "vista": b"6.0\r\n",
    "win7": b"6.1\r\n",
    "win8": b"6.2\r\n",
    "win81": b"6.2\r\n",
    "win10": b"6.2\r\n",
}
VERSION_LINES_64 = {
    "winxp64": b"5.2\r\n",
    "vista": b"6.0\r\n",
    "win7": b"6.1\r\n",
    "win8": b"6.2\r\n",
    "win81": b"6.2\r\n",
    "win10": b"6.2\r\n",
}
# The settings that make Windows 95, 98 and ME, whose GetVersion sets the
# top bit of its value.
WINDOWS_9X = ("win95", "win98", "winme")
# The setting the fixture gives each prefix; a test that changes it puts it
# back; the suites that read the line run after it (CTest DEPENDS).
PREFIX_VERSION = "win7"
PREFIX_LINE = VERSION_LINES_64[PREFIX_VERSION]

# scripts/wine-env.sh owns the settings of every Wine process and the start
# and stop of a prefix; the suite calls it (shell_function).
WINE_ENV = SOURCE_DIR / "scripts" / "wine-env.sh"

# Limits that only a hung run reaches. A run takes 1 to 3 s natively, five
# times that through qemu-user, and a traced failing run 30 s there; at a
# load average of 60 on 8 cores each process gets an eighth of a core, and
# less where many wait on the same memory and disk: a limit lies some sixty
# times above a run's time on a quiet machine.
RUN_TIMEOUT = 600
EMULATED_RUN_TIMEOUT = 1800
# A start that Wine fails before any of the program runs (see run) is tried
# this often.
START_ATTEMPTS = 3
# Starting a prefix that no wineserver serves yet: the server, then wineboot,
# which starts Wine's services (services.exe, plugplay, winedevice and the
# drivers): five processes and more, each through qemu-user for a 32-bit
# prefix on a machine that cannot execute 32-bit code. That took 12 to 17 s
# on an 8-core machine at a load average of 20 (the suite at -j8 beside a
# build at -j8), against 2 to 3 s for a run in a prefix already started.
# A machine with two cores under the same load gives each process a quarter
# of the time: about 70 s; the limit leaves twenty-five times that.
PREFIX_START_TIMEOUT = 1800
# A private prefix's wineserver stays this long after its last process has
# ended, and its services with it, so that the next run of the test finds
# them started; a server whose test never stopped it (a module killed at its
# time limit) ends by itself.
PRIVATE_SERVER_PERSISTENCE = 600

# What the fixture sets in every prefix the suite makes; a prefix made
# later, such as an account's, is given the same.
PREFIX_SETTINGS = SOURCE_DIR / "tests" / "e2e" / "prefix.reg"


@dataclass(frozen=True)
class Build:
    """One Windows build of the program and of the test-only programs, and
    the Wine that runs it: its loader and a prefix of its own."""

    name: str  # the CMake preset: win64 or win32
    loader: pathlib.Path
    version_lines: dict  # the line for each version setting its prefix offers
    route: str  # how the loader runs: "native", or "emulated" through qemu-user

    @property
    def emulated(self):
        return self.route == "emulated"

    @property
    def run_timeout(self):
        return EMULATED_RUN_TIMEOUT if self.emulated else RUN_TIMEOUT

    @property
    def folder(self):
        return SOURCE_DIR / "build" / self.name

    @property
    def verline(self):
        return self.folder / "verline.exe"

    @property
    def prefix(self):
        return WORK_DIR / f"wineprefix-{self.name}"

    def program(self, name):
        """A test-only program of this build."""
        return self.folder / "tests" / "e2e" / "programs" / f"{name}.exe"


def wine32():
    """How the fixture found 32-bit Wine to start: the route ("native",
    "emulated" through qemu-user, or "" where neither starts) and its
    loader."""
    chosen = WORK_DIR / "wine32"
    route, _, loader = chosen.read_text().strip().partition(" ") if chosen.exists() else ("", "", "")
    return route, pathlib.Path(loader) if loader else WINE_DIR / "wine"


def wine32_refusal():
    """Why the native 32-bit loader does not start here (and, where no
    32-bit Wine starts at all, why the emulated one does not), as the
    fixture found it; empty where it does."""
    return _fixture_note("wine32-refusal")


def wine32_emulated():
    """The 32-bit build run through qemu-user, which the fixture sets up on
    every machine, whether or not the native loader starts; None where it
    does not start, with the reason in wine32_emulated_refusal()."""
    loader = _fixture_note("wine32-emulated")
    return Build("win32", pathlib.Path(loader), VERSION_LINES_32, "emulated") if loader else None


def wine32_emulated_refusal():
    return _fixture_note("wine32-emulated-refusal")


def _fixture_note(name):
    note = WORK_DIR / name
    return note.read_text().strip() if note.exists() else ""


BUILDS = {
    "win64": Build("win64", WINE_DIR / "wine64", VERSION_LINES_64, "native"),
    "win32": Build("win32", wine32()[1], VERSION_LINES_32, wine32()[0] or "native"),
}


def builds():
    """The builds that this machine runs, as the fixture chose them."""
    names = (WORK_DIR / "builds").read_text().split()
    return [BUILDS[name] for name in names]


def environment(build, debug="-all", display=None, prefix=None):
    """The environment of a Wine process for `build`, in the build's own
    prefix unless another is given."""
    env = dict(os.environ)
    env.update(wine_settings())
    env.update(WINEPREFIX=str(prefix or build.prefix), WINEARCH=build.name, WINEDEBUG=debug)
    env.pop("DISPLAY", None)
    if display is not None:
        env["DISPLAY"] = display
    return env


@functools.cache
def wine_settings():
    """The settings that scripts/wine-env.sh gives every Wine process
    (wine_environment there), as a dict."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("WINEDEBUG", "WINEDLLOVERRIDES", "WINESERVER")}
    printed = time_limits.run(["bash", "-c", 'source "$0" && wine_environment', str(WINE_ENV)],
                              RUN_TIMEOUT, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, check=True).stdout
    return dict(line.split("=", 1) for line in printed.splitlines())


def shell_function(build, function, *arguments, prefix=None, display=None, guard=None,
                   account=None, timeout=RUN_TIMEOUT):
    """Calls a function of scripts/wine-env.sh for the build (its 32-bit
    loader as the suite chose it), in the build's prefix or another, with
    the Wine processes it starts on `display`, under `guard` and as
    `account` as for run. No pipes: a server that it starts would hold them
    open; what it prints goes to a file, shown where it fails. A call that
    hangs is ended with every process it started."""
    env = account.environment(build, "-all") if account else environment(build, prefix=prefix)
    loader = build.loader if build.name == "win32" else BUILDS["win32"].loader
    env.update(VERLINE_WINE32=str(loader), VERLINE_DISPLAY=display or "",
               VERLINE_WINE_GUARD=" ".join(guard or []))
    command = ["bash", "-c", 'source "$0" && { [[ -z $VERLINE_DISPLAY ]] || '
               'export DISPLAY=$VERLINE_DISPLAY; } && "$@"', str(WINE_ENV), function,
               *map(str, arguments)]
    if account is not None:
        command = account.command(command)
    with tempfile.TemporaryFile() as output:
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=output, start_new_session=True)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            end_session(process)
            raise RunTimeout(f"{function} {arguments} did not end within {timeout} s, a limit "
                             "that only a hang reaches") from None
        if process.returncode != 0:
            output.seek(0)
            said = output.read()[-WINE_OUTPUT_LIMIT:].decode("utf-8", errors="replace")
            raise AssertionError(f"{function} {arguments} failed with exit status "
                                 f"{process.returncode}: {said!r}")


def windows_path(path):
    """The name under which Wine's drive Z: shows a path of this machine."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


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


@dataclass(frozen=True)
class Account:
    """An unprivileged user account to run Wine as, with a home folder of
    its own that holds its Wine prefixes (Wine refuses a prefix that
    belongs to another user)."""

    name: str
    uid: int
    gid: int
    home: pathlib.Path

    def prefix(self, build):
        return self.home / f"wineprefix-{build.name}"

    def command(self, command):
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", "--",
                *command]

    def environment(self, build, debug):
        env = environment(build, debug, prefix=self.prefix(build))
        env.update(HOME=str(self.home), USER=self.name, LOGNAME=self.name)
        return env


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
    CreateProcessA. A test that must hold the launcher's process itself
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


def private_prefix(build, name, display=None, guard=None):
    """A prefix of its own for a test whose runs must not share the build's
    wineserver, made from the build's prefix: its files are linked rather
    than copied, except the registry, which Wine rewrites. It is started
    here (start_prefix, on `display` where its windows are to show, and
    under `guard` as for run); the caller stops its wineserver with
    stop_wineserver."""
    prefix = WORK_DIR / f"wineprefix-{build.name}-{name}"
    if prefix.exists():
        # A server left by an earlier run that was killed before its clean-up
        # would serve the new prefix where the new folder gets the old one's
        # inode, which names the server's socket.
        stop_wineserver(build, prefix)
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run(["cp", "-al", str(build.prefix), str(prefix)], check=True)
    for registry in prefix.glob("*.reg"):
        registry.unlink()
        shutil.copy2(build.prefix / registry.name, registry)
    try:
        start_prefix(build, prefix, display, guard)
    except BaseException:
        stop_wineserver(build, prefix)
        raise
    return prefix


def start_prefix(build, prefix, display=None, guard=None, account=None):
    """Starts a prefix (or the account's) as a step of its own, with its own
    time limit: its persistent wineserver (wine_prefix_start of
    scripts/wine-env.sh, which makes the prefix where it does not exist),
    its desktop process (hold_desktop), then Wine's services (wineboot).

    Without it, the first run of a prefix starts its server and services
    within that run's time limit; and a server that is not persistent ends
    three seconds after its last process, ending the services, so that a run
    which comes later starts them all again, or meets the server as it
    shuts down. The desktop comes before wineboot, which would otherwise
    start a desktop process that ends as wineboot does: one the holder may
    find already closing, so that a run starts the next one."""
    prefix = account.prefix(build) if account else prefix
    shell_function(build, "wine_prefix_start", prefix, build.name, PRIVATE_SERVER_PERSISTENCE,
                   prefix=prefix, display=display, guard=guard, account=account,
                   timeout=PREFIX_START_TIMEOUT)
    hold_desktop(build, prefix, display, guard, account)
    started = run(build, "wineboot", ["--init"], account.home if account else WORK_DIR,
                  prefix=prefix, display=display, guard=guard, account=account,
                  timeout=PREFIX_START_TIMEOUT)
    if started.exit_code != 0:
        raise AssertionError(f"starting the services of {prefix.name} (wineboot --init) "
                             f"failed: {started}")


def hold_desktop(build, prefix, display=None, guard=None, account=None):
    """Starts the prefix's desktop process through programs/desktop_holder,
    which keeps it running until the prefix's wineserver is ended, and waits
    until the desktop window exists (within PREFIX_START_TIMEOUT).

    Otherwise the first run of the prefix that asks for a window (any
    failing run: its report loads user32) starts the desktop process, which
    inherits that run's standard error and debug channels, so that a traced
    run finds the desktop process's relay trace, some 400,000 lines, in its
    own; and the desktop process ends soon after the last other process of
    the prefix, so that the next such run starts it again. `display` as for
    run: the prefix's windows are drawn with the graphics driver of its
    desktop process. With an `account`, the prefix is that account's, and
    the holder runs as it."""
    output = WORK_DIR / f"desktop-holder-{prefix.name}{'-' + account.name if account else ''}.out"
    command = [str(build.loader), str(build.program("desktop_holder"))]
    env = environment(build, display=display, prefix=prefix)
    if account is not None:
        command, env = account.command(command), account.environment(build, "-all")
    # In a session of its own, so that it outlives this process (the
    # prefix's wineserver ends it: stop_wineserver, the fixture's stop); the
    # shell around it notes where it ended before it was meant to.
    with open(output, "wb") as out:
        subprocess.run(["setsid", "--fork", "sh", "-c",
                        '"$@"; echo "desktop_holder ended with exit code $?"', "desktop_holder",
                        *(guard or []), *command],
                       env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                       check=True)
    deadline = time.monotonic() + PREFIX_START_TIMEOUT
    while b"desktop ready" not in (said := output.read_bytes()):
        if b"desktop_holder ended" in said or time.monotonic() > deadline:
            raise AssertionError(f"the desktop process of {prefix.name} did not start within "
                                 f"{PREFIX_START_TIMEOUT} s, a limit that only a hang reaches; "
                                 f"{wine_output(said)}")
        time.sleep(0.1)


def stop_wineserver(build, prefix, account=None):
    """Ends the wineserver of a prefix (or the account's) and every Wine
    process of it, and waits until it has ended."""
    prefix = account.prefix(build) if account else prefix
    shell_function(build, "wine_prefix_stop", prefix, prefix=prefix, account=account)


def apply_prefix_settings(build, cwd, **options):
    """Gives a prefix the fixture's settings (PREFIX_SETTINGS); `options`
    as for run, such as the account whose prefix it is."""
    result = run(build, "reg", ["import", windows_path(PREFIX_SETTINGS)], cwd, **options)
    if result.exit_code != 0:
        raise AssertionError(f"importing {PREFIX_SETTINGS.name} failed: {result}")


def settle_prefix(build):
    """Gives the build's prefix the suite's settings (apply_prefix_settings)
    and starts its desktop process (hold_desktop), once the fixture has
    started it."""
    apply_prefix_settings(build, WORK_DIR)
    hold_desktop(build, build.prefix)


def set_registry_value(build, key, name, value, prefix=None, display=None):
    """Sets a string value in the registry of the build's prefix, or of
    another prefix (`display` as for run)."""
    result = run(build, "reg", ["add", key, "/v", name, "/d", value, "/f"], WORK_DIR,
                 prefix=prefix, display=display)
    if result.exit_code != 0:
        raise AssertionError(f"setting {key}\\{name} to {value} failed: {result}")


def set_version(build, version, prefix=None, program=None, display=None):
    """Sets the Windows version that the build's prefix (or another prefix)
    reports, as `winecfg -v` does, to every program, or with `program` (a
    file name such as verline.exe) to the programs of that name alone; Wine
    reads it when a program starts."""
    key = "HKCU\\Software\\Wine"
    if program is not None:
        key += f"\\AppDefaults\\{program}"
    set_registry_value(build, key, "Version", version, prefix, display)


def fresh_folder(*parts):
    """An empty folder for one case, under the suite's folder."""
    folder = WORK_DIR / "runs"
    for part in parts:
        folder /= "".join(c if c.isalnum() or c in "-_." else "_" for c in part)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder
