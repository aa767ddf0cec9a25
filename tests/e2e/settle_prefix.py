"""Gives a build's prefix the suite's settings and starts its desktop
process (wine.settle_prefix); the fixture runs it once it has started the
prefix's wineserver.
  settle_prefix.py BUILD     (win32 or win64)"""

import sys

import wine

wine.settle_prefix(wine.BUILDS[sys.argv[1]])
