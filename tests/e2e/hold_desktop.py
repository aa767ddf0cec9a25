"""Starts the desktop process of a build's prefix for the whole suite
(wine.hold_desktop); the fixture runs it once it has started the prefix.
  hold_desktop.py BUILD     (win32 or win64)"""

import sys

import wine

build = wine.BUILDS[sys.argv[1]]
wine.hold_desktop(build, build.prefix)
