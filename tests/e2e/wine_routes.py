"""The Windows builds and the Wine that runs each: the 64-bit loader, and
32-bit Wine natively or through qemu-user as the suite's fixture
(wine_fixture.sh) found it to start on this machine."""

import pathlib
from dataclasses import dataclass

from suite_folders import SOURCE_DIR, WORK_DIR
from wine_versions import VERSION_LINES_32, VERSION_LINES_64

WINE_DIR = pathlib.Path("/usr/lib/wine")

# Limits that only a hung run reaches. A run takes 1 to 3 s natively, five
# times that through qemu-user, and a traced failing run 30 s there; at a
# load average of 60 on 8 cores each process gets an eighth of a core, and
# less where many wait on the same memory and disk: a limit lies some sixty
# times above a run's time on a quiet machine.
RUN_TIMEOUT = 600
EMULATED_RUN_TIMEOUT = 1800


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


# The builds that a test asked for and that this machine does not run, with
# the reason: the runner of a module (run_test.py) counts the module as
# skipped, with that reason, so that a module never passes on the 64-bit
# build alone without saying so.
LEFT_OUT = {}


def builds():
    """The builds that this machine runs, as the fixture chose them; each
    one left out is noted in LEFT_OUT."""
    names = (WORK_DIR / "builds").read_text().split()
    for name in BUILDS:
        if name not in names:
            LEFT_OUT[name] = (wine32_refusal() if name == "win32" else "") or \
                "the suite's fixture did not choose it"
    return [BUILDS[name] for name in names]
