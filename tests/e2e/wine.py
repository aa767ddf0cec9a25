"""Runs the Windows builds under Wine for the end-to-end tests.

The suite's fixture (wine_fixture.sh) has created the Wine prefix, started a
persistent wineserver for it and written the list of builds that this
machine can run; CTest passes the folders in the environment:
  VERLINE_SOURCE_DIR  the source tree, with the builds under build/
  VERLINE_E2E_WORK    this suite's folder in the build tree
"""

import os
import pathlib
import shutil
import subprocess
import tempfile
from dataclasses import dataclass

import relay

SOURCE_DIR = pathlib.Path(os.environ["VERLINE_SOURCE_DIR"])
WORK_DIR = pathlib.Path(os.environ["VERLINE_E2E_WORK"])
PREFIX = WORK_DIR / "wineprefix"
WINE_DIR = pathlib.Path("/usr/lib/wine")

# What GetVersion reports for each setting of `winecfg -v` to a program that
# declares no compatibility with particular Windows releases.
VERSION_LINES = {
    "winxp64": b"5.2\r\n",
    "vista": b"6.0\r\n",
    "win7": b"6.1\r\n",
    "win8": b"6.2\r\n",
    "win81": b"6.2\r\n",
    "win10": b"6.2\r\n",
}
# The setting the fixture gives the prefix; a test that changes it puts it
# back; the suites that read the line run after it (CTest DEPENDS).
PREFIX_VERSION = "win7"
PREFIX_LINE = VERSION_LINES[PREFIX_VERSION]

# Nothing downloaded: no Mono and no Gecko, so no installer ever asks.
DLL_OVERRIDES = "mscoree,mshtml="

# Every run ends well within this; a run that does not is stuck.
RUN_TIMEOUT = 60


@dataclass(frozen=True)
class Build:
    """One Windows build of the program and of the test-only programs."""

    name: str  # the CMake preset: win64 or win32
    loader: pathlib.Path

    @property
    def folder(self):
        return SOURCE_DIR / "build" / self.name

    @property
    def verline(self):
        return self.folder / "verline.exe"

    def program(self, name):
        """A test-only program of this build."""
        return self.folder / "tests" / "e2e" / "programs" / f"{name}.exe"


BUILDS = {
    "win64": Build("win64", WINE_DIR / "wine64"),
    "win32": Build("win32", WINE_DIR / "wine"),
}


def builds():
    """The builds that this machine runs, as the fixture chose them."""
    names = (WORK_DIR / "builds").read_text().split()
    return [BUILDS[name] for name in names]


def environment(debug="-all", display=None, prefix=PREFIX):
    env = dict(os.environ)
    env.update(WINEPREFIX=str(prefix), WINEDEBUG=debug, WINEDLLOVERRIDES=DLL_OVERRIDES,
               WINESERVER=str(WINE_DIR / "wineserver"))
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


def run(build, program, arguments, cwd, trace=None, channels=()):
    """Runs `program` of `build` under Wine with `arguments` (Wine joins them
    into the command line, quoting those with blanks) in the folder `cwd`.

    With `trace` set to the path of a program, the run is made with
    Wine's relay trace, and the result holds the calls that this program's
    main thread made itself. `channels` adds further debug channels, such as
    "+seh".
    """
    debug = ["-all", *channels]
    if trace is not None:
        debug += ["+relay", "+loaddll"]
    # Output goes to files rather than pipes: a helper process that Wine
    # starts may inherit them and outlive the run.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        completed = subprocess.run(
            [str(build.loader), str(program), *arguments],
            cwd=cwd, env=environment(",".join(debug)), stdin=subprocess.DEVNULL,
            stdout=out, stderr=err, timeout=RUN_TIMEOUT)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    parsed = None
    if trace is not None:
        parsed = relay.Trace.parse(stderr.decode("latin-1"), trace)
    return Run(completed.returncode, stdout, stderr, parsed)


def private_prefix(name):
    """A prefix of its own for a test whose runs must not share the suite's
    wineserver, made from the suite's prefix: its files are linked rather
    than copied, except the registry, which Wine rewrites. The caller stops
    its wineserver with stop_wineserver."""
    prefix = WORK_DIR / f"wineprefix-{name}"
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run(["cp", "-al", str(PREFIX), str(prefix)], check=True)
    for registry in prefix.glob("*.reg"):
        registry.unlink()
        shutil.copy2(PREFIX / registry.name, registry)
    return prefix


def stop_wineserver(prefix):
    """Ends the wineserver of a prefix and every Wine process of it."""
    subprocess.run([str(WINE_DIR / "wineserver"), "-k"], env=environment(prefix=prefix),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT)


def winecfg_version(version):
    """Sets the Windows version that the prefix reports."""
    subprocess.run([str(WINE_DIR / "wine64"), "winecfg", "-v", version], env=environment(),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT, check=True)


def fresh_folder(*parts):
    """An empty folder for one case, under the suite's folder."""
    folder = WORK_DIR / "runs"
    for part in parts:
        folder /= "".join(c if c.isalnum() or c in "-_." else "_" for c in part)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder
