#!/usr/bin/env python3
"""Prints the notes of the release that a pushed version tag makes, the top
entry of CHANGELOG.md below its heading, for the forge's release job:
  release_notes.py TAG
and refuses, with exit code 1 and the reason, a tag that is not "v" and
that entry's version: the changelog is where a copy in the field is told
(docs/download.md), so no release is published that it does not describe.
scripts/release.sh holds the entry to the CMake project's version and to
the programs it builds."""

import pathlib
import sys

# No compiled copy of the modules below is left beside the sources.
sys.dont_write_bytecode = True
import release  # noqa: E402

SOURCE_DIR = pathlib.Path(__file__).resolve().parent.parent


def main():
    if len(sys.argv) != 2:
        print("usage: release_notes.py TAG", file=sys.stderr)
        return 2
    tag = sys.argv[1]
    text = (SOURCE_DIR / release.CHANGELOG).read_text(encoding="utf-8")
    try:
        version, body = release.changelog_top_entry(text)
    except ValueError as error:
        print(f"release_notes.py: {release.CHANGELOG}: {error}", file=sys.stderr)
        return 1
    if tag != f"v{version}":
        print(f"release_notes.py: the tag {tag} is not that of the top entry of "
              f"{release.CHANGELOG}, v{version}: no release is made", file=sys.stderr)
        return 1
    print(body.strip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
