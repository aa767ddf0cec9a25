"""The tables of cases in tests/cases/, which every harness reads, as the
end-to-end suite reads them; tests/cases/README.md says how a row reads."""

import json

from suite_folders import SOURCE_DIR

TABLES = SOURCE_DIR / "tests" / "cases"


def all_rows(table):
    """Every row of a table, such as "versions.json"."""
    return json.loads((TABLES / table).read_text(encoding="utf-8"))["rows"]


def rows(table):
    """The rows of a table that this harness runs: each that is not said to
    be beyond it."""
    return [row for row in all_rows(table) if "e2e" not in row.get("not_in", {})]


def units(value):
    """A text of the table as the characters it stands for: a string, or a
    list of parts, each a string or [string, times]."""
    if isinstance(value, str):
        return value
    return "".join(units(part) if isinstance(part, str) else units(part[0]) * part[1]
                   for part in value)


def text(value):
    """A byte string of the table: each character U+0001 to U+00FF is the
    byte of its number."""
    return units(value).encode("latin-1")


def number(value):
    """A number of the table: a bit pattern is a string in hexadecimal."""
    return int(value, 16) if isinstance(value, str) else value
