"""The suite's Wine prefixes: their start and stop, the private prefixes
that some tests make, and their settings (the Windows version among
them)."""

import shutil
import subprocess
import tempfile
import time

from suite_folders import SOURCE_DIR, WORK_DIR
from wine_environment import WINE_ENV, environment, windows_path
from wine_routes import BUILDS, RUN_TIMEOUT
from wine_runs import WINE_OUTPUT_LIMIT, RunTimeout, end_session, run, wine_output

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
