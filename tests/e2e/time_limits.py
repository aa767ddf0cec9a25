"""Time limits on the Linux commands that the tests run: each is one that
only a hang reaches, and a command still running at its limit is killed
and fails the test with a message that says so.

A loaded machine runs the suite five times slower than a quiet one on
average, and a build far slower than that: with several checkouts' suites
at once (a load average of 40 to 60 on 8 cores), two release builds from
empty copies of the sources, 20 s on a quiet machine, needed more than
540 s. So a limit lies a hundred times or more above the command's time on
a quiet machine. (Wine runs have limits of their own: wine_routes.RUN_TIMEOUT.)"""

import subprocess

# A command that takes a few seconds at most on a quiet machine: one of the
# project's scripts, a reader of the shipped files, a compiler of a recipe.
QUICK = 600
# A build of the programs, or a release made from empty copies of the
# sources: 20 to 60 s on a quiet machine.
BUILD = 2400


class Hang(AssertionError):
    """A command that did not end within its time limit."""


def hung(what, limit):
    return (f"{what} did not end within {limit} s, a limit that only a hang reaches, "
            "and was killed")


def run(command, limit, **options):
    """subprocess.run(command, **options), which fails as hung where the
    command is still running after `limit` seconds."""
    try:
        return subprocess.run(command, timeout=limit, **options)
    except subprocess.TimeoutExpired:
        raise Hang(hung(command, limit)) from None


def ended(process, limit, what, waiting):
    """waiting(timeout=limit), one of a started process's ways to wait for
    its end (its communicate or its wait), and what it returns; a failure as
    hung, with the process killed and waited for the same way, where it runs
    after `limit` seconds."""
    try:
        return waiting(timeout=limit)
    except subprocess.TimeoutExpired:
        process.kill()
        waiting()
        raise Hang(hung(what, limit)) from None


def communicate(process, limit, what):
    """Process.communicate() of a started process, which fails as hung,
    with the process killed, where it runs after `limit` seconds."""
    return ended(process, limit, what, process.communicate)


def wait(process, limit, what):
    """The exit status of a started process, once it has ended; a failure
    as hung, with the process killed, where it runs after `limit` seconds."""
    return ended(process, limit, what, process.wait)
