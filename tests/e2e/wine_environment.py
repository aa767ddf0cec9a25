"""The environment of every Wine process the suite starts, and the names
under which Wine shows this machine's files."""

import functools
import os
import pathlib
import subprocess

import time_limits
from suite_folders import SOURCE_DIR
from wine_routes import RUN_TIMEOUT

# scripts/wine-env.sh owns the settings of every Wine process and the start
# and stop of a prefix; the suite calls it (wine_prefixes.shell_function).
WINE_ENV = SOURCE_DIR / "scripts" / "wine-env.sh"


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


def windows_path(path):
    """The name under which Wine's drive Z: shows a path of this machine."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")
