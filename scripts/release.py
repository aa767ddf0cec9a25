#!/usr/bin/env python3
"""Packs the release of the shipped programs.
  release.py --version VERSION --program NAME=EXE [--program NAME=EXE ...]
             --built NAME=EXE [--built NAME=EXE ...]
             [--symbols NAME=DBG ...] [--error-sites NAME=TSV ...]
             --source DIR --output DIR
checks that the top entry of the sources' CHANGELOG.md is that of VERSION
and gives the SHA-256 of each program as built (--built: the build's own
file, before any signing), and writes into the output folder
  verline-VERSION.zip  each program's bytes under its NAME (verline.exe,
                       x64/verline.exe), README.txt (made from the
                       documentation by release_readme.py, with each
                       program's table of error sites TSV, as
                       scripts/error_sites.py writes it, under the
                       program's NAME), CHANGELOG.txt (the release
                       entries of CHANGELOG.md, by release_readme.py),
                       LICENSE.txt and every recipe of recipes/ beside the
                       programs, all with CR LF, and SHA256SUMS, the
                       SHA-256 of each of those files
  verline-VERSION-symbols.zip
                       the programs' symbol files under their NAMEs
                       (verline.dbg, x64/verline.dbg), and their
                       SHA256SUMS: apart, since they serve only those who
                       hold the sources (scripts/resolve_address.py)
  SHA256SUMS           the SHA-256 of the archives, as sha256sum writes
                       them: `sha256sum --check SHA256SUMS` checks the
                       archives beside it; the one inside each archive
                       checks its files in the folder they were unpacked to
and nothing else: the output folder must be empty or absent. The same
inputs give the same bytes at any time in any folder: the entries have a
fixed order, time and mode, and no owner, extra field or comment.
"""

import argparse
import hashlib
import io
import pathlib
import re
import sys
import zipfile

# No compiled copy of the modules below is left beside the sources.
sys.dont_write_bytecode = True
import error_sites  # noqa: E402
import release_readme  # noqa: E402

# Every entry's time stamp (a ZIP time has no time zone, and 2-second steps).
ENTRY_TIME = (2026, 1, 1, 0, 0, 0)
# Every entry's mode, as a Unix file system would keep it: rw-r--r--.
ENTRY_MODE = 0o100644
CHECKSUMS = "SHA256SUMS"
CHANGELOG = release_readme.CHANGELOG
# The heading of a release's entry in the changelog, whose section holds
# the entry.
CHANGELOG_ENTRY = re.compile("## " + release_readme.CHANGELOG_ENTRY.pattern)
# A row of an entry's table of the programs' SHA-256: the name as Windows
# writes it, and the digits.
CHANGELOG_HASH = re.compile(r"^\| `([^`]+)` \| `([0-9a-f]{64})` \|$", re.MULTILINE)
# The folder of the recipes in the sources.
RECIPES = "recipes"


def changelog_top_entry(text):
    """The top entry of CHANGELOG.md: its version, and its text below its
    heading."""
    headings = list(re.finditer(r"^## .*$", text, re.MULTILINE))
    entry = CHANGELOG_ENTRY.fullmatch(headings[0].group()) if headings else None
    if entry is None:
        first = repr(headings[0].group()) if headings else "none"
        raise ValueError(f"its first heading of a section ({first}) is no entry "
                         "'## VERSION \u2014 DATE'")
    (version,) = entry.groups()
    return version, text[headings[0].end():headings[1].start() if len(headings) > 1 else len(text)]


def changelog_entry(text):
    """The top entry of CHANGELOG.md: its version, and {program's name in
    the archive: SHA-256} from its table of the programs' SHA-256."""
    version, body = changelog_top_entry(text)
    hashes = {name.replace("\\", "/"): digest for name, digest in CHANGELOG_HASH.findall(body)}
    return version, hashes


def check_changelog(text, version, built):
    """Refuses a release whose version, or whose programs as built (`built`,
    (name, bytes) before any signing), differ from the top entry of
    CHANGELOG.md's `text`: the changelog is where a copy in the field is
    looked up by its SHA-256. Each difference is named."""
    try:
        entry_version, hashes = changelog_entry(text)
    except ValueError as error:
        raise SystemExit(f"release.py: CHANGELOG.md: {error}") from None
    faults = []
    if entry_version != version:
        faults.append(f"its top entry is for {entry_version}, the release is {version}")
    for name, data in built:
        digest = hashlib.sha256(data).hexdigest()
        listed = hashes.pop(name, None)
        if listed is None:
            faults.append(f"its top entry gives no SHA-256 of {name}, which is {digest}")
        elif listed != digest:
            faults.append(f"its top entry gives {listed} as the SHA-256 of {name}, "
                          f"the build's is {digest}")
    faults += [f"its top entry gives the SHA-256 of {name}, which the release does not hold"
               for name in hashes]
    if faults:
        raise SystemExit("release.py: CHANGELOG.md does not describe this release: " +
                         "; ".join(faults))


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("ascii")


def named_files(option, arguments):
    """The files as the archive names them, in the order given: (name, path),
    from arguments NAME=FILE."""
    named = []
    for argument in arguments:
        name, _, path = argument.partition("=")
        if not name or not path:
            raise SystemExit(f"{option} {argument}: not NAME=FILE")
        named.append((name, pathlib.Path(path)))
    return named


def programs(arguments, option="--program"):
    """The programs as the archive names them, in the order given: (name,
    bytes), from arguments NAME=EXE."""
    return [(name, path.read_bytes()) for name, path in named_files(option, arguments)]


def documents(version, source, sites):
    """The texts beside the programs: (name, bytes). `sites` holds each
    program's name and the rows of its table of error sites."""
    return [
        ("README.txt", release_readme.plain_text(source, version, sites).encode("ascii")),
        # Every release's SHA-256 of its programs, for telling a copy in the
        # field.
        ("CHANGELOG.txt", release_readme.changelog_text(source).encode("ascii")),
        ("LICENSE.txt", crlf((source / "LICENSE").read_text(encoding="ascii"))),
    ]


def recipes(source):
    """The recipes as the archive holds them, (name, bytes), in the order of
    their names: each file of recipes/ at the archive's top, beside the
    programs, where each recipe looks for them and runs as unpacked, with
    CR LF line ends, as Windows editors and the programs that run them
    expect."""
    return [(release_readme.recipe_in_archive(f"{RECIPES}/{path.name}"),
             crlf(path.read_text(encoding="ascii")))
            for path in sorted((source / RECIPES).iterdir())]


def checksums(files):
    """SHA256SUMS for (name, bytes) pairs, in their order."""
    return "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in files)


def with_checksums(files):
    """An archive's files, (name, bytes), followed by its own SHA256SUMS of
    them: wherever the archive is unpacked, `sha256sum --check SHA256SUMS`
    in that folder checks every file."""
    return files + [(CHECKSUMS, checksums(files).encode("ascii"))]


def archive(entries):
    """The ZIP archive of `entries`, as bytes."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as zip_file:
        for name, data in entries:
            info = zipfile.ZipInfo(name, ENTRY_TIME)
            info.create_system = 3  # Unix, for the mode below
            info.external_attr = ENTRY_MODE << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            zip_file.writestr(info, data, compresslevel=9)
    return buffer.getvalue()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--program", required=True, action="append", metavar="NAME=EXE")
    parser.add_argument("--built", required=True, action="append", metavar="NAME=EXE")
    parser.add_argument("--symbols", default=[], action="append", metavar="NAME=DBG")
    parser.add_argument("--error-sites", default=[], action="append", metavar="NAME=TSV")
    parser.add_argument("--source", required=True, type=pathlib.Path)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    arguments = parser.parse_args()

    check_changelog((arguments.source / CHANGELOG).read_text(encoding="utf-8"),
                    arguments.version, programs(arguments.built, "--built"))
    shipped = programs(arguments.program)
    sites = [(name, error_sites.read_table(path))
             for name, path in named_files("--error-sites", arguments.error_sites)]
    symbols = [(name, path.read_bytes())
               for name, path in named_files("--symbols", arguments.symbols)]
    archives = [(f"verline-{arguments.version}.zip", archive(with_checksums(
        shipped + documents(arguments.version, arguments.source, sites) +
        recipes(arguments.source))))]
    if symbols:
        archives.append((f"verline-{arguments.version}-symbols.zip",
                         archive(with_checksums(symbols))))
    output = arguments.output
    output.mkdir(parents=True, exist_ok=True)
    # The folder is what gets published: a file of an earlier release left
    # there would go out beside this one. release.sh empties it first.
    left = sorted(path.name for path in output.iterdir())
    if left:
        raise SystemExit(f"release.py: {output} is not empty ({', '.join(left)}): "
                         "it is to hold this release alone")
    for name, data in archives:
        (output / name).write_bytes(data)
        print(f"{output / name}: {len(data)} bytes")
    (output / CHECKSUMS).write_text(checksums(archives))
    print(f"{output / CHECKSUMS}")


if __name__ == "__main__":
    main()
