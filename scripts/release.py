"""Packs the release of the shipped program.
  release.py --version VERSION --program EXE --symbols DBG --error-sites TSV
             --source DIR --output DIR
writes into the output folder
  verline-VERSION.zip  verline.exe (the program's bytes), README.txt (made
                       from README.md, with the table of error sites TSV)
                       and LICENSE.txt, both with CR LF, and verline.dbg
                       (the program's symbol file)
  SHA256SUMS           the archive's SHA-256, as sha256sum writes it
and removes any other verline-*.zip there. The same inputs give the same
bytes at any time in any folder: the entries have a fixed order, time and
mode, and no owner, extra field or comment.
"""

import argparse
import hashlib
import io
import pathlib
import sys
import zipfile

# No compiled copy of the module below is left beside the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import error_sites  # noqa: E402
import release_readme  # noqa: E402

# Every entry's time stamp (a ZIP time has no time zone, and 2-second steps).
ENTRY_TIME = (2026, 1, 1, 0, 0, 0)
# Every entry's mode, as a Unix file system would keep it: rw-r--r--.
ENTRY_MODE = 0o100644
CHECKSUMS = "SHA256SUMS"


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("ascii")


def members(version, program, symbols, sites_table, source):
    """The archive's members in their order: (name, bytes)."""
    readme = (source / "README.md").read_text(encoding="utf-8")
    sites = error_sites.read_table(sites_table)
    return [
        ("verline.exe", program.read_bytes()),
        ("README.txt", release_readme.plain_text(readme, version, sites).encode("ascii")),
        ("LICENSE.txt", crlf((source / "LICENSE").read_text(encoding="ascii"))),
        ("verline.dbg", symbols.read_bytes()),
    ]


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
    parser.add_argument("--program", required=True, type=pathlib.Path)
    parser.add_argument("--symbols", required=True, type=pathlib.Path)
    parser.add_argument("--error-sites", required=True, type=pathlib.Path)
    parser.add_argument("--source", required=True, type=pathlib.Path)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    arguments = parser.parse_args()

    data = archive(members(arguments.version, arguments.program, arguments.symbols,
                           arguments.error_sites, arguments.source))
    name = f"verline-{arguments.version}.zip"
    output = arguments.output
    output.mkdir(parents=True, exist_ok=True)
    for old in output.glob("verline-*.zip"):
        old.unlink()
    (output / name).write_bytes(data)
    (output / CHECKSUMS).write_text(f"{hashlib.sha256(data).hexdigest()}  {name}\n")
    print(f"{output / name}: {len(data)} bytes")
    print(f"{output / CHECKSUMS}")


if __name__ == "__main__":
    main()
