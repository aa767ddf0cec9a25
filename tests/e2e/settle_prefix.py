"""Gives a build's prefix the suite's settings and starts its desktop
process (wine_prefixes.settle_prefix); the fixture runs it once it has started the
prefix's wineserver.
  settle_prefix.py BUILD     (win32 or win64)"""

import sys

import wine_prefixes
import wine_routes

wine_prefixes.settle_prefix(wine_routes.BUILDS[sys.argv[1]])
