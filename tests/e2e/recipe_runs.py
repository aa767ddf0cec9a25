"""Running the recipes of recipes/ under Wine. The runs of each build have a
prefix of their own, made from the build's prefix, so that the Windows
version and the temporary folder they set reach none of the suite's other
runs."""

import shutil

import suite_folders
import wine_environment
import wine_prefixes
import wine_runs

RECIPES = suite_folders.SOURCE_DIR / "recipes"
# The Windows versions each recipe runs with: older than Windows 7 by the
# major version and by the minor one, Windows 7 itself, and later.
VERSIONS = {
    "win32": ("win98", "winxp", "vista", "win7", "win10"),
    "win64": ("winxp64", "vista", "win7", "win10"),
}


# Where the release puts each build's program, beside a recipe.
RELEASE_PLACES = {"win32": "verline.exe", "win64": "x64/verline.exe"}
# What lies at the other build's place: a file that no Windows starts, so
# that a recipe which chose the wrong program fails.
NOT_A_PROGRAM = b"not a program: the recipe chose the wrong verline.exe\r\n"
# The program's file name, by which Wine's per-program settings find it.
PROGRAM_NAME = "verline.exe"

# What lies at the build's own place: the shipped program, a file that cannot
# start (as a damaged download), or nothing.
SHIPPED, UNSTARTABLE, MISSING = "shipped", "unstartable", "missing"


def release_layout(build, folder, own=SHIPPED):
    """Lays the programs out beside a recipe in `folder` as the release does:
    at the build's own place what `own` says, and at the other place a file
    that cannot start."""
    for name, place in RELEASE_PLACES.items():
        path = folder / place
        path.parent.mkdir(exist_ok=True)
        if name != build.name or own == UNSTARTABLE:
            path.write_bytes(NOT_A_PROGRAM)
        elif own == SHIPPED:
            shutil.copyfile(build.verline, path)


def at_least_windows_7(line):
    """Whether a version line is 6.1 or later, compared number by number."""
    major, minor = line.decode("ascii").rstrip("\r\n").split(".")
    return (int(major), int(minor)) >= (6, 1)


def with_crlf(text):
    """A recipe as a Windows editor saves it."""
    return text.replace("\n", "\r\n").encode("ascii")


class Prefix:
    """A prefix of its own for one build's recipe runs, removed from the
    running wineservers when the test ends. With a `display`, every Wine
    process of the prefix runs on it, the first one included, which gives the
    prefix's windows their graphics driver."""

    def __init__(self, test, build, name, display=None):
        """`test` is the test case, or its class for a prefix that all its
        tests share."""
        self.build = build
        self.display = display
        self.path = wine_prefixes.private_prefix(build, name, display)
        cleanup = test.addClassCleanup if isinstance(test, type) else test.addCleanup
        cleanup(wine_prefixes.stop_wineserver, build, self.path)

    def without_32_bit_programs(self):
        """Makes the prefix a 64-bit Windows that runs no 32-bit programs as
        the recipes see it: without the 32-bit kernel32.dll."""
        kernel32 = self.path / "drive_c" / "windows" / "syswow64" / "kernel32.dll"
        kernel32.unlink(missing_ok=True)

    def set_version(self, version):
        """The Windows version that every program sees."""
        wine_prefixes.set_version(self.build, version, prefix=self.path, display=self.display)

    def set_verline_version(self, version):
        """The Windows version that verline.exe alone sees: the installer or
        the cmd that starts it sees the prefix's own."""
        wine_prefixes.set_version(self.build, version, prefix=self.path, program=PROGRAM_NAME,
                                  display=self.display)

    @property
    def drive_c(self):
        return self.path / "drive_c"

    def windows_path(self, path):
        """The name under which Windows programs of the prefix see a path:
        on drive C: inside the prefix's drive_c, else on drive Z:."""
        if path.is_relative_to(self.drive_c):
            return "C:\\" + str(path.relative_to(self.drive_c)).replace("/", "\\")
        return wine_environment.windows_path(path)

    def set_temp(self, folder):
        """Makes `folder` the user's temporary folder, %TEMP% and %TMP% (which
        GetTempPath reads first), which Wine takes from the registry rather
        than from the Linux environment."""
        for name in ("TEMP", "TMP"):
            wine_prefixes.set_registry_value(self.build, "HKCU\\Environment", name,
                                             self.windows_path(folder), prefix=self.path,
                                             display=self.display)

    def run(self, program, arguments, cwd, stdin=None, command_line=None):
        """A run in this prefix (wine_runs.run), its exit code whole."""
        return wine_runs.run(self.build, program, arguments, cwd, prefix=self.path, stdin=stdin,
                             display=self.display, command_line=command_line)
