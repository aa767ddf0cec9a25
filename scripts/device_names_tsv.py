#!/usr/bin/env python3
"""Writes the rows of tests/cases/device_names.json as the Windows check
(tests/windows/check_programs.bat) reads them, for the kit that
scripts/windows-check-kit.sh lays out:
  scripts/device_names_tsv.py > device_names.tsv
A header line, then a line for each row, its fields divided by tabs:
  what  name  exit_code  reaches  port  question
reaches is "null", "port", "file" or "-" (nothing is created); port is the
serial or parallel port that the name may open on some Windows version
(AUX is COM1, PRN LPT1, a superscript digit may be taken for its digit), or
"-"; question is the row's windows_to_show, or "-".

cmd reads the file in the console's code page, which no one file suits on
every machine, and takes some characters of a line for its own: every
character of a field outside printable ASCII, a blank in a name, and each of
"%&<>^|!{}=; is written as {U+XXXX}, the escape that the check's watcher
(box_watcher.exe) turns back into the character on the command line it
starts, and that it uses itself for the names it finds (--list)."""

import json
import pathlib
import re
import sys

TABLE = pathlib.Path(__file__).resolve().parents[1] / "tests" / "cases" / "device_names.json"
HEADER = ("what", "name", "exit_code", "reaches", "port", "question")
CMD_OWN = set('"%&<>^|!{}=;')
SUPERSCRIPT_DIGITS = {"\u00b9": "1", "\u00b2": "2", "\u00b3": "3"}
# The ports by their other names.
ALIASES = {"AUX": "COM1", "PRN": "LPT1"}
PORT = re.compile(r"(COM|LPT)[0-9]")


def escaped(text, blank_too=True):
    """`text` with each character that cmd may not keep as {U+XXXX}."""
    def kept(c):
        return "!" <= c <= "~" and c not in CMD_OWN or (c == " " and not blank_too)
    return "".join(c if kept(c) else f"{ord(c):04X}".join(("{U+", "}")) for c in text)


def port_of(name):
    """The serial or parallel port that `name` may open, whatever folder is
    before it and whatever extension or colon after it; None for none."""
    base = re.split(r"[\\/]", name)[-1].split(".")[0].rstrip(":").upper()
    base = "".join(SUPERSCRIPT_DIGITS.get(c, c) for c in base)
    if base in ALIASES:
        return ALIASES[base]
    return base if PORT.fullmatch(base) else None


def fields(row):
    return (escaped(row["what"], blank_too=False), escaped(row["name"]), str(row["exit_code"]),
            row.get("reaches", "-"), port_of(row["name"]) or "-",
            escaped(row.get("windows_to_show", "-"), blank_too=False))


def tsv(rows):
    """The file for `rows`, the table's rows: ASCII, with CR LF line ends."""
    lines = ["\t".join(HEADER)] + ["\t".join(fields(row)) for row in rows]
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def main():
    sys.stdout.buffer.write(tsv(json.loads(TABLE.read_text(encoding="utf-8"))["rows"]))


if __name__ == "__main__":
    main()
