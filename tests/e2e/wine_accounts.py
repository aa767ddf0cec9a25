"""Unprivileged user accounts that the suite runs Wine as."""

import pathlib
from dataclasses import dataclass

from wine_environment import environment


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
