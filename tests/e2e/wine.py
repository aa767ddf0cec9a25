"""Runs the Windows builds under Wine for the end-to-end tests.

The suite's fixture (wine_fixture.sh) has created the Wine prefix, started a
persistent wineserver for it and written the list of builds that this
machine can run; CTest passes the folders in the environment:
  VERLINE_SOURCE_DIR  the source tree, with the builds under build/
  VERLINE_E2E_WORK    this suite's folder in the build tree
"""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass

import relay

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

# Nothing downloaded: no Mono and no Gecko, so no installer ever asks.
DLL_OVERRIDES = "mscoree,mshtml="

# Every run ends well within this; a run that does not is stuck. A run
# through qemu-user takes up to five times as long as a native one, more on
# a loaded machine.
RUN_TIMEOUT = 60
EMULATED_RUN_TIMEOUT = 180
# Starting a prefix that no wineserver serves yet: the server, then wineboot,
# which starts Wine's services (services.exe, plugplay, winedevice and the
# drivers): five processes and more, each through qemu-user for a 32-bit
# prefix on a machine that cannot execute 32-bit code. That took 12 to 17 s
# on an 8-core machine at a load average of 20 (the suite at -j8 beside a
# build at -j8), against 2 to 3 s for a run in a prefix already started.
# A machine with two cores under the same load gives each process a quarter
# of the time: about 70 s; the limit leaves four times that.
PREFIX_START_TIMEOUT = 300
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
    env.update(WINEPREFIX=str(prefix or build.prefix), WINEARCH=build.name, WINEDEBUG=debug,
               WINEDLLOVERRIDES=DLL_OVERRIDES, WINESERVER=str(WINE_DIR / "wineserver"))
    env.pop("DISPLAY", None)
    if display is not None:
        env["DISPLAY"] = display
    return env


def windows_path(path):
    """The name under which Wine's drive Z: shows a path of this machine."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


@dataclass
class Run:
    exit_code: int  # the low 8 bits of the program's exit code, as a Linux process has it
    stdout: bytes
    stderr: bytes
    trace: "relay.Trace | None"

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
        timeout=None, prefix=None, stdin=None, guard=None, display=None):
    """Runs `program` of `build` under Wine with `arguments` (Wine joins them
    into the command line, quoting those with blanks) in the folder `cwd`.

    With `trace` set to the path of a program, the run is made with
    Wine's relay trace, and the result holds the calls that this program's
    main thread made itself. `channels` adds further debug channels, such as
    "+seh". With an `account`, the run is made as that user, in its prefix;
    with a `prefix`, in that prefix. `stdin`, if given, is what the program
    reads from its standard input. With a `display` (an X display name),
    windows show there; without one, Wine shows none.
    """
    debug = ["-all", *channels]
    if trace is not None:
        debug += ["+relay", "+loaddll"]
    command = [str(build.loader), str(program), *arguments]
    env = environment(build, ",".join(debug), display=display, prefix=prefix)
    if account is not None:
        command = account.command(command)
        env = account.environment(build, ",".join(debug))
    if guard is not None:
        command = [*guard, *command]
    # Output goes to files rather than pipes: a helper process that Wine
    # starts may inherit them and outlive the run.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.TemporaryFile() as given:
        given.write(stdin or b"")
        given.seek(0)
        limit = timeout or build.run_timeout
        try:
            completed = subprocess.run(
                command, cwd=cwd, env=env, stdin=subprocess.DEVNULL if stdin is None else given,
                stdout=out, stderr=err, timeout=limit)
        except subprocess.TimeoutExpired:
            err.seek(0)
            raise RunTimeout(f"{pathlib.PureWindowsPath(str(program)).name} {arguments} did not "
                             f"end within {limit} s ({build.name} Wine, {build.route}) and was "
                             f"killed; {wine_output(err.read())}") from None
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    result = Run(completed.returncode, stdout, stderr, None)
    if trace is not None:
        try:
            result.trace = relay.Trace.parse(stderr.decode("latin-1"), trace)
        except (AssertionError, ValueError) as error:
            raise AssertionError(f"{error}, from a run of {pathlib.Path(program).name} with "
                                 f"{arguments}: {result}") from None
    return result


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


def wineserver(build, prefix, *options, guard=None, timeout=RUN_TIMEOUT):
    """Runs the wineserver program of a prefix with options (-p to start a
    persistent one, -k to end one, -w to wait until it has ended). No pipes:
    a server that it starts would hold them open."""
    return subprocess.run([*(guard or []), str(WINE_DIR / "wineserver"), *options],
                          env=environment(build, prefix=prefix), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)


def start_prefix(build, prefix, display=None, guard=None):
    """Starts a persistent wineserver for a prefix, and Wine's services in it
    (wineboot), as a step of its own with its own time limit.

    Without it, the first run of a prefix starts its server and services
    within that run's time limit; and a server that is not persistent ends
    three seconds after its last process, ending the services, so that a run
    which comes later starts them all again, or meets the server as it
    shuts down."""
    wineserver(build, prefix, f"-p{PRIVATE_SERVER_PERSISTENCE}", guard=guard)
    started = run(build, "wineboot", ["--init"], WORK_DIR, prefix=prefix, display=display,
                  guard=guard, timeout=PREFIX_START_TIMEOUT)
    if started.exit_code != 0:
        raise AssertionError(f"starting the prefix {prefix.name} (wineboot --init) failed: "
                             f"{started}")
    hold_desktop(build, prefix, display, guard)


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
                                 f"{PREFIX_START_TIMEOUT} s; {wine_output(said)}")
        time.sleep(0.1)


def stop_wineserver(build, prefix):
    """Ends the wineserver of a prefix and every Wine process of it, and
    waits until it has ended."""
    wineserver(build, prefix, "-k")
    wineserver(build, prefix, "-w")


def apply_prefix_settings(build, cwd, **options):
    """Gives a prefix the fixture's settings (PREFIX_SETTINGS); `options`
    as for run, such as the account whose prefix it is."""
    result = run(build, "reg", ["import", windows_path(PREFIX_SETTINGS)], cwd, **options)
    if result.exit_code != 0:
        raise AssertionError(f"importing {PREFIX_SETTINGS.name} failed: {result}")


def settle_prefix(build, account=None):
    """Gives the build's prefix, or the account's, the suite's settings
    (apply_prefix_settings) and starts its desktop process (hold_desktop),
    once its wineserver runs."""
    apply_prefix_settings(build, account.home if account else WORK_DIR, account=account)
    hold_desktop(build, account.prefix(build) if account else build.prefix, account=account)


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
